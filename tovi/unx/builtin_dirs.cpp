// The daemon's installation directories, fixed when the library is built.
#include <tovi/config.h>

#include "builtin_dirs.h"

namespace {
const char *const sInstallDir = VELK_INSTALL_DIR;
const char *const sLibraryDir = VELK_LIBRARY_DIR;
const char *const sPropertiesDir = VELK_PROPERTIES_DIR;
}  // namespace

extern "C" {

const char *getInstallDir(void) noexcept { return sInstallDir; }
const char *getLibraryDir(void) noexcept { return sLibraryDir; }
const char *getPropertiesDir(void) noexcept { return sPropertiesDir; }

}
