// Hooks for the tests that run the configuration store in their own process:
// they bring the store back to the state of a fresh process and steer where
// it reads and how its lock is made.
#ifndef TESTS_SUPPORT_CONFIG_STORE_HOOKS_H
#define TESTS_SUPPORT_CONFIG_STORE_HOOKS_H

#include "config_state.h"

namespace tovi::testing {

using tovi::config::MutexFactory;

// Every setting back to its initial value (not set, no lock, empty directory
// caches); the lock is made with newMutex again.  Texts handed out by
// getDaemonDataDir before become invalid.  No accessor may run meanwhile.
void resetConfigStore() noexcept;

// Reads the properties files from dir (kept alive by the caller) instead of
// the built-in directory, until the next reset.
void setConfigPropertiesDir(const char *dir) noexcept;

// Makes the configuration lock with factory instead of newMutex.
void setConfigMutexFactory(MutexFactory factory) noexcept;

}  // namespace tovi::testing

#endif
