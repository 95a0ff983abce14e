// The daemon's service instance: switched on and off through the service
// manager, its change's job followed to its end, and its state read while
// the daemon follows.
#include "service_manager.h"

#include <algorithm>
#include <optional>
#include <string>

namespace {

using smf::JobEnd;
using smf::JobResult;
using smf::Phase;
using smf::UnitState;

// Why a call into the service manager failed, in its words.
std::string failureText(const std::string &what, const smf::Failure &failure)
{
    return what + ": " + failure.text;
}

const char *changeName(Switch to, Lasting lasting)
{
    if (to == Switch::On)
        return lasting == Lasting::UntilReboot ? "failed to enable the service until the next boot"
                                               : "failed to enable the service";
    return lasting == Lasting::UntilReboot ? "failed to disable the service until the next boot"
                                           : "failed to disable the service";
}

// A call's bound within what is left of deadline.
std::chrono::milliseconds within(std::chrono::milliseconds timeout, const Deadline &deadline)
{
    return std::max(std::min(timeout, std::chrono::milliseconds(deadline.msLeft())), std::chrono::milliseconds(1));
}

// Whether state is where goal says, once the change's job has ended: running
// for a start; for a stop neither running nor on its way, nor failed by this
// stop.  A stop fails only a unit that had come up: one that it caught
// starting ends failed for the start it cut short, and one that had failed
// before stays so.  Nullopt when that cannot be read.
std::optional<bool> atGoal(DaemonGoal goal, const UnitState &state, const smf::ServiceChange &change)
{
    if (goal == DaemonGoal::Up)
        return state.phase == Phase::Online;
    if (state.phase == Phase::Maintenance) {
        const std::optional<bool> failed = change.failedByStop(state);
        return failed ? std::optional<bool>(!*failed) : std::nullopt;
    }
    return state.phase != Phase::Online && state.phase != Phase::Offline;
}

// Whether state shows the instance failed since the change: after a start
// (its job done), maintenance or a unit that is down again; after a stop,
// maintenance that the stop brought.
bool failedIn(DaemonGoal goal, const UnitState &state, const smf::ServiceChange &change)
{
    if (goal == DaemonGoal::Up)
        return state.phase == Phase::Maintenance || state.phase == Phase::Disabled;
    return state.phase == Phase::Maintenance && change.failedByStop(state).value_or(false);
}

// "velkd.service is still activating (start) after 30 s", from the
// look's "velkd.service is activating (start)".
std::string stillText(std::string state, const Deadline::Clock::duration waited)
{
    const auto seconds = std::chrono::round<std::chrono::seconds>(waited).count();
    if (const auto at = state.find(" is "); at != std::string::npos)
        state.insert(at + 4, "still ");
    return state + " after " + std::to_string(seconds) + " s";
}

const JobResult kFailed{JobEnd::Failed, "failed"};

// Why the change, its job ended with result, did not bring the instance to
// its goal.
std::string missedText(smf::ServiceChange &change, const JobResult &result, std::chrono::milliseconds timeout)
{
    smf::Answer<std::string> why = change.whyMissed(result, timeout);
    if (why)
        return *why;
    return failureText("the service's job ended (" + result.word + ")", why.failure());
}

// What the instance is doing when the deadline passed with its job under
// way; a unit that systemd is restarting says so, with its last failure.
std::string stillRunningText(smf::ServiceChange &change, const Deadline::Clock::duration waited,
                             std::chrono::milliseconds timeout)
{
    smf::Answer<UnitState> state = change.look(timeout);
    if (!state)
        return failureText("the service's state could not be read after the wait", state.failure());
    std::string text = stillText(state->description, waited);
    if (state->restarting())
        text += ": systemd keeps restarting it. " + missedText(change, kFailed, timeout);
    return text;
}

// A unit that systemd restarts after its start failed: running once it is
// up, failed once systemd has given up, or still being restarted when the
// deadline passes.  Its state is read in the rhythm of the waits for the
// daemon.
Outcome followRestarts(smf::ServiceChange &change, const Deadline &deadline, Deadline::Clock::time_point start,
                       OpResult missed, std::chrono::milliseconds timeout)
{
    const Deadline::Clock::time_point following = Deadline::Clock::now();
    for (Deadline::Clock::time_point readStart = following;; readStart = Deadline::Clock::now()) {
        const smf::Answer<UnitState> state = change.look(within(timeout, deadline));
        if (state && state->phase == Phase::Online)
            return succeeded();
        if (state && state->phase != Phase::Offline)
            return failedWith(missed, missedText(change, kFailed, timeout));
        if (deadline.passed())
            return failedWith(missed, state ? stillRunningText(change, Deadline::Clock::now() - start, timeout)
                                            : failureText("the service's state could not be read", state.failure()));
        deadline.sleepUntil(readStart + pollPause(readStart - following));
    }
}

// What a change whose job ended with result, leaving the unit in state,
// comes to: nullopt while that cannot be told (the state unreadable), to
// be read again.  A start that failed while systemd restarts the unit has
// not failed yet: the unit's state is followed instead.  A start that a
// stop canceled is over, whatever the unit does next.
std::optional<Outcome> changeOutcome(DaemonGoal goal, const JobResult &result, const UnitState &state,
                                     smf::ServiceChange &change, const Deadline &deadline,
                                     Deadline::Clock::time_point start, OpResult missed,
                                     std::chrono::milliseconds timeout)
{
    const std::optional<bool> reached = atGoal(goal, state, change);
    if (!reached)
        return std::nullopt;
    const bool done = result.end == JobEnd::Done || result.end == JobEnd::NotSeen;
    if (*reached && done)
        return succeeded();
    const bool restarting = goal == DaemonGoal::Up && state.phase == Phase::Offline && result.end != JobEnd::Canceled;
    if (restarting)
        return followRestarts(change, deadline, start, missed, timeout);
    return failedWith(missed, missedText(change, result, timeout));
}

// A stop's job is followed as long as the unit's stop timeouts allow, as
// systemd has them while it runs: a reload during the stop (a mask, a
// changed drop-in) may give the unit other timeouts, and a job still under
// way when the wait's deadline passes is followed for as much longer as the
// unit's bound grew since.  A bound that cannot be read grows nothing.
class StopBound {
public:
    StopBound(DaemonGoal goal, smf::ServiceChange &change, std::chrono::milliseconds timeout)
        : follows_(goal == DaemonGoal::Down), change_(change)
    {
        if (follows_)
            last_ = read(timeout);
    }

    std::optional<std::chrono::milliseconds> grown(std::chrono::milliseconds timeout)
    {
        if (!follows_)
            return std::nullopt;
        const std::optional<std::chrono::milliseconds> now = read(timeout);
        if (!now || !last_ || *now <= *last_) {
            last_ = last_ ? last_ : now;
            return std::nullopt;
        }
        const std::chrono::milliseconds more = *now - *last_;
        last_ = now;
        return more;
    }

private:
    std::optional<std::chrono::milliseconds> read(std::chrono::milliseconds timeout)
    {
        const smf::Answer<UnitState> state = change_.look(timeout);
        return state ? state->stopBound : std::nullopt;
    }

    bool follows_;
    smf::ServiceChange &change_;
    std::optional<std::chrono::milliseconds> last_;
};

}  // namespace

Outcome osEnabler(Switch to, Lasting lasting, SwitchState &state, std::chrono::milliseconds timeout)
{
    const auto kind = to == Switch::On ? smf::ServiceChange::Kind::Start : smf::ServiceChange::Kind::Stop;
    smf::Answer<smf::ServiceChange> change =
        smf::changeService(kind, lasting == Lasting::UntilReboot, std::max(timeout, std::chrono::milliseconds(1)));
    if (change) {
        state.change.emplace(std::move(*change));
        return succeeded();
    }
    state.noSuchUnit = change.failure().cause == smf::Cause::NotFound;
    return failedWith(RESULT_FAILED, failureText(changeName(to, lasting), change.failure()));
}

Outcome osDaemonIsEnabled(std::chrono::milliseconds timeout)
{
    const smf::Answer<bool> enabled = smf::enabledForGood(std::max(timeout, std::chrono::milliseconds(1)));
    if (!enabled)
        return failedWith(RESULT_FAILED, failureText("cannot read whether the service is enabled", enabled.failure()));
    return *enabled ? succeeded() : Outcome{RESULT_FAILED};
}

Outcome osFollowChange(DaemonGoal goal, const Deadline &deadline, SwitchState &state, OpResult missed,
                       std::chrono::milliseconds timeout)
{
    smf::ServiceChange &change = *state.change;
    const Deadline::Clock::time_point start = Deadline::Clock::now();
    Deadline until = deadline;
    StopBound stopBound(goal, change, within(timeout, deadline));
    for (Deadline::Clock::time_point tryStart = start;; tryStart = Deadline::Clock::now()) {
        const auto bound = within(timeout, until);
        const smf::Answer<std::optional<JobResult>> end =
            change.waitForEnd(std::chrono::milliseconds(std::max(until.msLeft(), 0)), bound);
        std::string unreadable;
        if (!end) {
            unreadable = failureText("the service's job could not be followed", end.failure());
        } else if (!*end) {
            if (const std::optional<std::chrono::milliseconds> more = stopBound.grown(bound)) {
                until = Deadline(*more);
                continue;
            }
            return failedWith(missed, stillRunningText(change, Deadline::Clock::now() - start, bound));
        } else {
            const smf::Answer<UnitState> unit = change.look(bound);
            std::optional<Outcome> outcome;
            if (unit)
                outcome = changeOutcome(goal, **end, *unit, change, until, start, missed, bound);
            if (outcome)
                return *outcome;
            unreadable = failureText("the service's state could not be read",
                                     unit ? smf::Failure{smf::Cause::Internal, "systemd's answer holds no timestamps"}
                                          : unit.failure());
        }
        if (until.passed())
            return failedWith(missed, unreadable);
        until.sleepUntil(tryStart + pollPause(tryStart - start));
    }
}

std::optional<std::string> osInstanceFailed(DaemonGoal goal, SwitchState &state, std::chrono::milliseconds timeout)
{
    smf::ServiceChange &change = *state.change;
    const smf::Answer<UnitState> unit = change.look(std::max(timeout, std::chrono::milliseconds(1)));
    if (!unit || !failedIn(goal, *unit, change))
        return std::nullopt;
    return unit->whyDown.value_or("The service failed.");
}

std::chrono::milliseconds osStopBound(SwitchState &state, std::chrono::milliseconds atLeast,
                                      std::chrono::milliseconds timeout)
{
    const smf::Answer<UnitState> unit = state.change->look(std::max(timeout, std::chrono::milliseconds(1)));
    if (!unit || !unit->stopBound)
        return atLeast;
    return std::max(atLeast, *unit->stopBound);
}

std::optional<bool> osRunningAsMethod(std::string &why)
{
    const smf::Answer<bool> asMethod = smf::runningAsMethod();
    if (!asMethod) {
        why = failureText("velkd could not tell whether the service manager runs it", asMethod.failure());
        return std::nullopt;
    }
    return *asMethod;
}
