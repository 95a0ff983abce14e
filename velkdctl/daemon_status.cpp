#include "daemon_status.h"

#include <chrono>

#include "failure_reason.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::chrono::seconds kPollPause(1);

bool reached(DaemonGoal goal, DaemonSeen seen)
{
    if (goal == DaemonGoal::Up)
        return seen == DaemonSeen::Running;
    return seen == DaemonSeen::NotRunning || seen == DaemonSeen::Down;
}

// "after 30 s the daemon still ...", from what the last look saw.
std::string missedText(DaemonGoal goal, const DaemonLook &last, Clock::duration waited)
{
    const auto seconds = std::chrono::round<std::chrono::seconds>(waited).count();
    std::string text = "after " + std::to_string(seconds) + " s the daemon still ";
    if (goal == DaemonGoal::Down)
        text += last.seen == DaemonSeen::Running ? "answers as running" : "takes the admin connection";
    else
        text += "does not answer as running";
    return last.why.empty() ? text : text + ": " + last.why;
}

}  // namespace

DaemonSeen seenIn(const RequestOutcome &outcome)
{
    switch (outcome.reach) {
    case Reach::Answered: return outcome.result == RESULT_OK ? DaemonSeen::Running : DaemonSeen::NotRunning;
    case Reach::Down: return DaemonSeen::Down;
    case Reach::Present: return DaemonSeen::Present;
    case Reach::OwnFailure: return DaemonSeen::OwnFailure;
    }
    return DaemonSeen::OwnFailure;
}

DaemonLook lookAtDaemon()
{
    RequestOutcome outcome = AdminLink().request(OP_STATUS);
    return {seenIn(outcome), std::move(outcome.why)};
}

WaitEnd daemonWaitStatus(DaemonGoal goal, const Deadline &deadline, const std::function<bool()> &keepWaiting)
{
    // A request that ends past the deadline is the last: each read of a
    // request has its own bound, and the wait adds at most one request to
    // its seconds.
    const Clock::time_point start = Clock::now();
    for (;;) {
        DaemonLook look = lookAtDaemon();
        if (reached(goal, look.seen))
            return WaitEnd::Reached;
        if (look.seen == DaemonSeen::OwnFailure) {
            noteFailure(look.why);
            return WaitEnd::OwnFailure;
        }
        if (deadline.passed()) {
            noteFailure(missedText(goal, look, Clock::now() - start));
            return WaitEnd::TimedOut;
        }
        if (keepWaiting && !keepWaiting())
            return WaitEnd::Stopped;
        deadline.pause(kPollPause);
    }
}
