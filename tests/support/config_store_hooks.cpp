/*
 * Puts the configuration store's shared variables back to their starting values, or swaps the
 * properties directory or the lock factory it uses.
 */
#include "support/config_store_hooks.h"

#include <cstdlib>

namespace tovi::testing {

using namespace tovi::config;

void resetConfigStore() noexcept
{
    // A null here means that no lock was made since the last reset.
    if (toviMutex *lock = sConfigMutex.exchange(nullptr))
        deleteMutex(lock);
    sMutexFactory = newMutex;
    sDaemonPort.store(-1);
    sTransactionTimeout.store(-1);
    std::free(sDataDir.exchange(nullptr));
    // The older node becomes the head before this one is deleted, as the link is lost with it.
    while (RetiredText *retired = sRetiredDataDirs) {
        sRetiredDataDirs = retired->older;
        std::free(retired->text);
        delete retired;
    }
    sDaemonInstallDir.store(nullptr);
    sDaemonLibraryDir.store(nullptr);
    sDaemonPropertiesDir.store(nullptr);
}

void setConfigPropertiesDir(const char *dir) noexcept
{
    sDaemonPropertiesDir.store(dir);
}

void setConfigMutexFactory(MutexFactory factory) noexcept
{
    sMutexFactory = factory;
}

}  // namespace tovi::testing
