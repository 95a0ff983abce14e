// Hooks for the configuration store's own tests: they bring the store back to
// the state of a fresh process and steer where it reads and how its lock is
// made.  Not part of the library's interface.
#ifndef TOVI_CONFIG_STORE_TESTING_H
#define TOVI_CONFIG_STORE_TESTING_H

#include <tovi/port.h>

namespace tovi::testing {

using MutexFactory = toviMutex *(*)() noexcept;

// Every static back to its initial value (settings not set, no lock, empty
// directory caches); the lock is made with newMutex again.  Texts handed out
// by getDaemonDataDir before become invalid.  No accessor may run meanwhile.
void resetConfigStore() noexcept;

// Reads the properties files from dir (kept alive by the caller) instead of
// the built-in directory, until the next reset.
void setConfigPropertiesDir(const char *dir) noexcept;

// Makes the configuration lock with factory instead of newMutex.
void setConfigMutexFactory(MutexFactory factory) noexcept;

}  // namespace tovi::testing

#endif
