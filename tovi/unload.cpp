// What the shared library lets go when it is unloaded (dlclose, or the end
// of the process): the configuration lock and the data directory texts,
// which a program that loads and unloads the library again and again would
// otherwise lose each time.
#include <tovi/port.h>

#include <pthread.h>

#include <cstdlib>

#include "config_state.h"

namespace {

using namespace tovi::config;

void releaseDataDirs()
{
    std::free(sDataDir.exchange(nullptr));
    for (RetiredText *retired = sRetiredDataDirs; retired != nullptr;) {
        RetiredText *older = retired->older;
        std::free(retired->text);
        delete retired;
        retired = older;
    }
    sRetiredDataDirs = nullptr;
}

// Only a lock that nobody holds is released, and the texts with it: a
// thread still inside a load when the process ends keeps both.
[[gnu::destructor]] void releaseConfigAtUnload()
{
    toviMutex *lock = sConfigMutex.load(std::memory_order_acquire);
    if (lock == nullptr) {
        releaseDataDirs();
        return;
    }
    if (pthread_mutex_trylock(lock) != 0)
        return;
    sConfigMutex.store(nullptr, std::memory_order_release);
    releaseDataDirs();
    pthread_mutex_unlock(lock);
    deleteMutex(lock);
}

}  // namespace
