// The one deadline helper: a moment a wait may not pass, counted from when
// the wait starts, and the poll and the pause that honour it.
#ifndef BASE_DEADLINE_H
#define BASE_DEADLINE_H

#include <chrono>

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    explicit Deadline(std::chrono::milliseconds within) : start_(Clock::now()), end_(start_ + within) {}

    // A deadline that never comes: a wait without limit.
    static Deadline never() { return Deadline(Clock::time_point::max()); }

    bool passed() const { return Clock::now() >= end_; }

    // How long ago the wait started.
    Clock::duration sinceStart() const { return Clock::now() - start_; }

    // What is left in whole milliseconds, rounded up; 0 once it has passed,
    // -1 for never: poll's timeout.
    int msLeft() const;

    // What is left, exactly; zero once it has passed, Clock::duration::max()
    // for never: for waits counted in finer units than poll's.
    Clock::duration left() const;

    // Sleeps for pause, or until the deadline when that comes first.  A check
    // made right after the pause thus starts no later than the deadline.
    void pause(std::chrono::milliseconds pause) const;

    // Sleeps until moment, or until the deadline when that comes first.
    void sleepUntil(Clock::time_point moment) const;

private:
    explicit Deadline(Clock::time_point end) : start_(Clock::now()), end_(end) {}

    Clock::time_point start_;
    Clock::time_point end_;
};

// Waits until fd shows one of events or the deadline passes; a signal that
// interrupts the wait does not end it.  Returns what poll returns (1, 0 when
// the time ran out, -1 on failure) and stores the events that came in
// *revents when it is given.
int pollUntil(int fd, short events, const Deadline &deadline, short *revents = nullptr);

#endif
