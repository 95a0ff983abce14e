// Detached threads and default mutexes over POSIX threads.
#include <tovi/port.h>

#include <cstdlib>

namespace {

// Destroys the attribute object however createThread leaves.
class ThreadAttributes {
public:
    // Remembers whether the initialisation worked, since only an initialised attribute object may
    // be destroyed or changed.
    ThreadAttributes() : ready_(pthread_attr_init(&attr_) == 0) {}
    ~ThreadAttributes()
    {
        if (ready_)
            pthread_attr_destroy(&attr_);
    }
    // A copy would destroy the same attributes a second time.
    ThreadAttributes(const ThreadAttributes &) = delete;
    ThreadAttributes &operator=(const ThreadAttributes &) = delete;

    bool detached() { return ready_ && pthread_attr_setdetachstate(&attr_, PTHREAD_CREATE_DETACHED) == 0; }
    const pthread_attr_t *get() const { return &attr_; }

private:
    pthread_attr_t attr_;
    bool ready_;
};

}  // namespace

extern "C" {

toviThread *createThread(void *(*start)(void *), void *arg) noexcept
{
    auto *handle = static_cast<toviThread *>(std::malloc(sizeof(toviThread)));
    if (handle == nullptr)
        return nullptr;
    ThreadAttributes attributes;
    // Without the detached state no thread is started, because a joinable one would keep its
    // resources until somebody joined it. On success the caller owns the block that holds the
    // thread's id.
    if (!attributes.detached() || pthread_create(handle, attributes.get(), start, arg) != 0) {
        std::free(handle);
        return nullptr;
    }
    return handle;
}

// Only requests cancellation and does not wait for the thread to end; the handle's block is not
// freed here.
int destroyThread(toviThread *handle) noexcept { return pthread_cancel(*handle); }

toviMutex *newMutex(void) noexcept
{
    auto *lock = static_cast<toviMutex *>(std::malloc(sizeof(toviMutex)));
    if (lock != nullptr)
        pthread_mutex_init(lock, nullptr);
    return lock;
}

void deleteMutex(toviMutex *lock) noexcept
{
    if (lock == nullptr)
        return;
    // No thread may still hold or use the lock here: POSIX leaves destroying a locked mutex
    // undefined, and the block goes right after.
    pthread_mutex_destroy(lock);
    std::free(lock);
}

int lockMutex(toviMutex *lock) noexcept { return pthread_mutex_lock(lock); }

int unlockMutex(toviMutex *lock) noexcept { return pthread_mutex_unlock(lock); }

}
