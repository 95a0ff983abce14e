// The configuration store's process-wide state, for the store itself, for
// the shared library's unload (unload.cpp), which releases what it holds,
// and for the hooks of its tests (tests/support/config_store_hooks.h), which
// bring it back to a fresh process's.  Nothing else touches it.
#ifndef TOVI_CONFIG_STATE_H
#define TOVI_CONFIG_STATE_H

#include <tovi/port.h>

#include <atomic>

namespace tovi::config {

// The settings are atomics because a caller that cannot have the lock still
// reads them; every write and every load happens under sConfigMutex.  -1
// and null mean not set.
extern std::atomic<int> sDaemonPort;
extern std::atomic<int> sTransactionTimeout;
extern std::atomic<char *> sDataDir;

// The configuration lock, made on first use by sMutexFactory (newMutex).
using MutexFactory = toviMutex *(*)() noexcept;
extern std::atomic<toviMutex *> sConfigMutex;
extern MutexFactory sMutexFactory;

// The directory caches, filled by their accessors' first calls.
extern std::atomic<const char *> sDaemonInstallDir;
extern std::atomic<const char *> sDaemonLibraryDir;
extern std::atomic<const char *> sDaemonPropertiesDir;

// Data directory texts replaced by a later load.  They are kept, so a text
// that getDaemonDataDir handed out stays valid until the library is
// unloaded; the chain keeps them reachable, and the unload releases them.
struct RetiredText {
    char *text;
    RetiredText *older;
};
extern RetiredText *sRetiredDataDirs;

}  // namespace tovi::config

#endif
