#include "daemon_status.h"

#include <algorithm>

#include "transaction_timeout.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The quick looks of a wait's first seconds, and the rhythm after them.
const auto kQuickPhase = 2s;
const auto kQuickPause = 100ms;
const auto kPause = 1000ms;
// What the first look gets beyond one transaction timeout, so that its port
// query has the whole of that timeout (a shorter wait for the reply would
// tell nothing of a daemon that does not answer).
const auto kFirstLookSlack = 100ms;

std::chrono::milliseconds leftOf(const Deadline &deadline)
{
    return std::chrono::milliseconds(std::max(deadline.msLeft(), 0));
}

// "after 30 s the daemon still ...", from what the last look saw.
std::string missedText(DaemonGoal goal, const RequestOutcome &last, Clock::duration waited)
{
    const auto seconds = std::chrono::round<std::chrono::seconds>(waited).count();
    std::string text = "after " + std::to_string(seconds) + " s the daemon still ";
    if (goal == DaemonGoal::Down)
        return text + (last.running() ? "answers as running" : "holds its ports");
    return text + "does not answer as running";
}

}  // namespace

bool reached(DaemonGoal goal, const RequestOutcome &look)
{
    return goal == DaemonGoal::Up ? look.running() : look.plainlyDown();
}

RequestOutcome lookAtDaemon(const Deadline &until)
{
    return AdminLink(until).request(OP_STATUS, kStatusRequest);
}

std::chrono::milliseconds pollPause(Clock::duration sinceStart)
{
    return sinceStart < kQuickPhase ? kQuickPause : kPause;
}

WaitEnd daemonWaitStatus(DaemonGoal goal, const Deadline &deadline, const WaitCheck &check,
                         std::optional<Clock::time_point> lookedAt)
{
    // A look ends by the deadline: each read of it waits at most what is
    // left.  The wait's first look may begin late (after a stop request or a
    // service manager's job that took the wait's seconds), and still gets
    // one transaction timeout to see the daemon.
    const Clock::time_point start = Clock::now();
    const Deadline firstLookBy{std::max(leftOf(deadline), transactionTimeout() + kFirstLookSlack)};
    // The rhythm counts from the first look, the caller's when it made one.
    const Clock::time_point firstLook = lookedAt.value_or(start);
    Clock::time_point lookStart = firstLook;
    // What the wait tells when it misses its goal: the last look that saw
    // more than the deadline.
    std::optional<RequestOutcome> told;
    const auto missed = [&] {
        return WaitEnd{WaitEnd::TimedOut, missedText(goal, *told, deadline.sinceStart()), told->why};
    };
    bool first = !lookedAt;
    for (bool lookNow = first;; lookNow = true) {
        if (lookNow) {
            RequestOutcome look = lookAtDaemon(first ? firstLookBy : deadline);
            first = false;
            if (reached(goal, look))
                return {WaitEnd::Reached};
            if (look.reach == Reach::OwnFailure)
                return {WaitEnd::OwnFailure, std::move(look.why)};
            if (!look.cut || !told)
                told = std::move(look);
            if (deadline.passed())
                return missed();
        }
        if (check)
            if (std::optional<std::string> why = check())
                return {WaitEnd::Stopped, std::move(*why)};
        // Looks start pollPause apart, or back to back when a look takes
        // longer than that; none starts once the deadline has come.
        deadline.sleepUntil(lookStart + pollPause(lookStart - firstLook));
        if (deadline.passed() && told)
            return missed();
        lookStart = Clock::now();
    }
}
