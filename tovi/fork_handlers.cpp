// The shared library's fork handlers: a threaded program that forks gives
// its child a configuration lock that nobody holds (see config_fork.h).
#include <pthread.h>

#include "config_fork.h"

namespace {

// Installed when the library is loaded, before any thread of the library's
// can hold the lock; registering later, under the lock, could deadlock with
// a fork running the handlers.  Without them (no memory) forks stay as
// unsafe as before.
[[maybe_unused]] const int sForkHandlers =
    pthread_atfork(tovi::lockConfigForFork, tovi::unlockConfigAfterFork, tovi::unlockConfigAfterFork);

}  // namespace
