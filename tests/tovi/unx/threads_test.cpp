// Detached threads and locks of the port layer.
#include <tovi/port.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A flag that one thread raises and another awaits, with a bound.
class Signal {
public:
    void raise()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        raised_ = true;
        cv_.notify_all();
    }
    bool await(std::chrono::milliseconds bound = 10s)
    {
        std::unique_lock<std::mutex> guard(mutex_);
        return cv_.wait_for(guard, bound, [this] { return raised_; });
    }
    bool raised()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return raised_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool raised_ = false;
};

struct HandleFree {
    void operator()(toviThread *handle) const { std::free(handle); }
};
using Handle = std::unique_ptr<toviThread, HandleFree>;

// A thread gets its own reference to the state it shares with the test, so
// that neither side can end the state while the other still touches it.
template <class T>
void *share(const std::shared_ptr<T> &state)
{
    return new std::shared_ptr<T>(state);
}

template <class T>
std::shared_ptr<T> takeShared(void *arg)
{
    std::unique_ptr<std::shared_ptr<T>> reference(static_cast<std::shared_ptr<T> *>(arg));
    return *reference;
}

struct Guarded {
    toviMutex *lock;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> failures{0};
    std::atomic<int> finished{0};
    Signal allFinished;
};

void *takeTheLockRepeatedly(void *arg)
{
    std::shared_ptr<Guarded> g = takeShared<Guarded>(arg);
    for (int i = 0; i < 200; ++i) {
        if (lockMutex(g->lock) != 0)
            ++g->failures;
        if (g->inside.fetch_add(1) != 0)
            g->overlapped = true;
        std::this_thread::yield();
        g->inside.fetch_sub(1);
        if (unlockMutex(g->lock) != 0)
            ++g->failures;
    }
    if (++g->finished == 2)
        g->allFinished.raise();
    return nullptr;
}

TEST(Locks, SerialiseTwoThreads)
{
    auto g = std::make_shared<Guarded>();
    g->lock = newMutex();
    ASSERT_NE(g->lock, nullptr);
    void *forA = share(g);
    void *forB = share(g);
    Handle a(createThread(takeTheLockRepeatedly, forA));
    Handle b(createThread(takeTheLockRepeatedly, forB));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(g->allFinished.await()) << "the threads did not finish";
    EXPECT_FALSE(g->overlapped);
    EXPECT_EQ(g->failures, 0);
    deleteMutex(g->lock);
}

struct Cancellable {
    Signal started;
    Signal release;
    Signal unwound;
    std::atomic<bool> passedTheCancellationPoint{false};
};

// Raises unwound when the thread's stack unwinds, as cancellation does.
struct UnwindMark {
    std::shared_ptr<Cancellable> c;
    ~UnwindMark() { c->unwound.raise(); }
};

void *waitThenReachACancellationPoint(void *arg)
{
    UnwindMark mark{takeShared<Cancellable>(arg)};
    Cancellable *c = mark.c.get();
    // The request must find the thread busy, not parked at a cancellation
    // point, to show that destroyThread does not wait for it.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    c->started.raise();
    c->release.await();
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    pthread_testcancel();
    c->passedTheCancellationPoint = true;
    return nullptr;
}

TEST(Threads, DestroyThreadAsksAndReturnsAtOnce)
{
    auto c = std::make_shared<Cancellable>();
    Handle handle(createThread(waitThenReachACancellationPoint, share(c)));
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(c->started.await());
    EXPECT_EQ(destroyThread(handle.get()), 0);
    EXPECT_FALSE(c->unwound.raised()) << "the thread ended before it was let go";
    c->release.raise();
    ASSERT_TRUE(c->unwound.await()) << "the thread did not end";
    EXPECT_FALSE(c->passedTheCancellationPoint);
}

}  // namespace
