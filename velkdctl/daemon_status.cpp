#include "daemon_status.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The quick looks of a wait's first seconds, and the rhythm after them.
const auto kQuickPhase = 2s;
const auto kQuickPause = 100ms;
const auto kPause = 1000ms;

// "after 30 s the daemon still ...", from what the last look saw.
std::string missedText(DaemonGoal goal, const DaemonLook &last, Clock::duration waited)
{
    const auto seconds = std::chrono::round<std::chrono::seconds>(waited).count();
    std::string text = "after " + std::to_string(seconds) + " s the daemon still ";
    if (goal == DaemonGoal::Down)
        return text + (last.seen == DaemonSeen::Running ? "answers as running" : "holds its ports");
    return text + "does not answer as running";
}

}  // namespace

bool reached(DaemonGoal goal, DaemonSeen seen)
{
    if (goal == DaemonGoal::Up)
        return seen == DaemonSeen::Running;
    return seen == DaemonSeen::NotRunning || seen == DaemonSeen::Down;
}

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
    return {seenIn(outcome), std::move(outcome.why), outcome.owner};
}

std::chrono::milliseconds pollPause(Clock::duration sinceStart)
{
    return sinceStart < kQuickPhase ? kQuickPause : kPause;
}

WaitEnd daemonWaitStatus(DaemonGoal goal, const Deadline &deadline, const WaitCheck &check,
                         std::optional<Clock::time_point> lookedAt)
{
    // A look that ends past the deadline is the last: each read of a look
    // has its own bound, and the wait adds at most one look to its seconds.
    const Clock::time_point start = Clock::now();
    // The rhythm counts from the first look, the caller's when it made one.
    const Clock::time_point firstLook = lookedAt.value_or(start);
    Clock::time_point lookStart = firstLook;
    for (bool lookNow = !lookedAt;; lookNow = true) {
        if (lookNow) {
            DaemonLook look = lookAtDaemon();
            if (reached(goal, look.seen))
                return {WaitEnd::Reached};
            if (look.seen == DaemonSeen::OwnFailure)
                return {WaitEnd::OwnFailure, std::move(look.why)};
            if (deadline.passed())
                return {WaitEnd::TimedOut, missedText(goal, look, Clock::now() - start), std::move(look.why)};
        }
        if (check)
            if (std::optional<std::string> why = check())
                return {WaitEnd::Stopped, std::move(*why)};
        // Looks start pollPause apart, or back to back when a look takes
        // longer than that.
        deadline.sleepUntil(lookStart + pollPause(lookStart - firstLook));
        lookStart = Clock::now();
    }
}
