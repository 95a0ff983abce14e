// The seconds a wait may last, counted from the moment the wait starts.
#ifndef VELKDCTL_WAIT_DEADLINE_H
#define VELKDCTL_WAIT_DEADLINE_H

#include <algorithm>
#include <chrono>
#include <thread>

class WaitDeadline {
public:
    using Clock = std::chrono::steady_clock;

    explicit WaitDeadline(int seconds) : end_(Clock::now() + std::chrono::seconds(seconds)) {}

    bool passed() const { return Clock::now() >= end_; }

    // Sleeps for pause, or until the deadline when that comes first.  A check
    // made right after the pause thus starts no later than the deadline.
    void pause(std::chrono::milliseconds pause) const
    {
        std::this_thread::sleep_until(std::min(Clock::now() + pause, end_));
    }

private:
    Clock::time_point end_;
};

#endif
