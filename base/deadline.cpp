#include "deadline.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>

int Deadline::msLeft() const
{
    if (end_ == Clock::time_point::max())
        return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

Deadline::Clock::duration Deadline::left() const
{
    if (end_ == Clock::time_point::max())
        return Clock::duration::max();
    return std::max(end_ - Clock::now(), Clock::duration::zero());
}

void Deadline::pause(std::chrono::milliseconds pause) const
{
    sleepUntil(Clock::now() + pause);
}

void Deadline::sleepUntil(Clock::time_point moment) const
{
    std::this_thread::sleep_until(std::min(moment, end_));
}

int pollUntil(int fd, short events, const Deadline &deadline, short *revents)
{
    for (;;) {
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, deadline.msLeft());
        if (n < 0 && errno == EINTR)
            continue;
        if (revents != nullptr)
            *revents = p.revents;
        return n;
    }
}
