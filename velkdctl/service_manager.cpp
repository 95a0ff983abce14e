// The daemon's service instance: switched on and off through the service
// manager, its change's job followed to its end, and its state read while
// the daemon follows.
#include "service_manager.h"

#include "instance_name.h"
#include "libscf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

using smf::sInstanceName;

// Owners of the configuration library's objects.  The value, property and
// property group are declared in that order, so that they are released as
// the library wants: property group, property, value, then the instance and
// the handle.
template <auto destroy>
struct Destroy {
    template <typename T>
    void operator()(T *p) const { destroy(p); }
};
using HandlePtr = std::unique_ptr<scf_handle_t, Destroy<scf_handle_destroy>>;
using InstancePtr = std::unique_ptr<scf_instance_t, Destroy<scf_instance_destroy>>;
using PgPtr = std::unique_ptr<scf_propertygroup_t, Destroy<scf_pg_destroy>>;
using PropertyPtr = std::unique_ptr<scf_property_t, Destroy<scf_property_destroy>>;
using ValuePtr = std::unique_ptr<scf_value_t, Destroy<scf_value_destroy>>;

// A text the facility returned, freed with its owner.
struct Free {
    void operator()(char *text) const { std::free(text); }
};
using FacilityText = std::unique_ptr<char, Free>;

// Why a facility call failed, in the service manager's words.
std::string facilityFailure(const std::string &what)
{
    return what + ": " + smf_last_error_text();
}

const char *changeName(Switch to, Lasting lasting)
{
    if (to == Switch::On)
        return lasting == Lasting::UntilReboot ? "failed to enable the service until the next boot"
                                               : "failed to enable the service";
    return lasting == Lasting::UntilReboot ? "failed to disable the service until the next boot"
                                           : "failed to disable the service";
}

void boundCalls(std::chrono::milliseconds timeout)
{
    smf_set_call_timeout(static_cast<int>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 1)));
}

// The facility's calls within timeout, and within what is left of deadline.
void boundCalls(std::chrono::milliseconds timeout, const Deadline &deadline)
{
    boundCalls(std::min(timeout, std::chrono::milliseconds(std::max(deadline.msLeft(), 1))));
}

// The instance's "general" "enabled" property; nullopt when it cannot be
// read.
std::optional<bool> readEnabledProperty(scf_handle_t *handle)
{
    if (handle == nullptr || scf_handle_bind(handle) != 0)
        return std::nullopt;
    InstancePtr instance(scf_instance_create(handle));
    if (!instance || scf_handle_decode_fmri(handle, sInstanceName, nullptr, nullptr, instance.get(), nullptr,
                                            nullptr, SCF_DECODE_FMRI_EXACT) == -1)
        return std::nullopt;
    scf_handle_t *instanceHandle = scf_instance_handle(instance.get());
    if (instanceHandle == nullptr)
        return std::nullopt;
    ValuePtr value;
    PropertyPtr property;
    PgPtr pg(scf_pg_create(instanceHandle));
    if (!pg)
        return std::nullopt;
    property.reset(scf_property_create(instanceHandle));
    if (!property)
        return std::nullopt;
    value.reset(scf_value_create(instanceHandle));
    if (!value)
        return std::nullopt;
    uint8_t enabled = 0;
    if (scf_instance_get_pg(instance.get(), "general", pg.get()) != 0 ||
        scf_pg_get_property(pg.get(), "enabled", property.get()) != 0 ||
        scf_property_get_value(property.get(), value.get()) != 0 || scf_value_get_boolean(value.get(), &enabled) != 0)
        return std::nullopt;
    return enabled != 0;
}

// The instance's state as the facility names it, read once.
enum class UnitState { Unreadable, Gone, Online, Offline, Disabled, Maintenance, Uninitialized };

UnitState unitStateOf(const char *name)
{
    static const struct {
        const char *name;
        UnitState state;
    } names[] = {{"online", UnitState::Online},
                 {"offline", UnitState::Offline},
                 {"disabled", UnitState::Disabled},
                 {"maintenance", UnitState::Maintenance},
                 {"uninitialized", UnitState::Uninitialized}};
    for (const auto &n : names)
        if (std::strcmp(name, n.name) == 0)
            return n.state;
    return UnitState::Unreadable;
}

// A unit the service manager does not know (its file removed) is a state
// it reports, not one it could not read.
UnitState readUnitState()
{
    FacilityText name(smf_get_state(sInstanceName));
    if (!name)
        return scf_error() == SCF_ERROR_NOT_FOUND ? UnitState::Gone : UnitState::Unreadable;
    return unitStateOf(name.get());
}

// How the change's job ended: a job found gone, its end unseen, counts as
// done; the unit's state then says where it went.
enum class JobEnd { StillRunning, Done, Canceled, Failed };

JobEnd jobEndOf(const char *result)
{
    if (*result == '\0')
        return JobEnd::StillRunning;
    if (std::strcmp(result, "done") == 0 || std::strcmp(result, "ended") == 0)
        return JobEnd::Done;
    return std::strcmp(result, "canceled") == 0 ? JobEnd::Canceled : JobEnd::Failed;
}

// Whether a stop left the instance failed itself; nullopt when that cannot
// be read.
std::optional<bool> failedByStop()
{
    const int failed = smf_instance_failed_by_stop(sInstanceName);
    return failed < 0 ? std::nullopt : std::optional<bool>(failed == 1);
}

// Whether state is where goal says, once the change's job has ended: running
// for a start; for a stop neither running nor on its way, nor failed by this
// stop.  A stop fails only a unit that had come up: one that it caught
// starting ends failed for the start it cut short, and one that had failed
// before stays so.  Nullopt when that cannot be read.
std::optional<bool> atGoal(DaemonGoal goal, UnitState state)
{
    if (goal == DaemonGoal::Up)
        return state == UnitState::Online;
    if (state == UnitState::Maintenance) {
        const std::optional<bool> failed = failedByStop();
        return failed ? std::optional<bool>(!*failed) : std::nullopt;
    }
    return state != UnitState::Online && state != UnitState::Offline;
}

// Whether state shows the instance failed since the change: after a start
// (its job done), maintenance or a unit that is down again; after a stop,
// maintenance that the stop brought.
bool failedIn(DaemonGoal goal, UnitState state)
{
    if (goal == DaemonGoal::Up)
        return state == UnitState::Maintenance || state == UnitState::Disabled;
    return state == UnitState::Maintenance && failedByStop().value_or(false);
}

// "velkd.service is still activating (start) after 30 s", from the
// facility's "velkd.service is activating (start)".
std::string stillText(std::string state, const Deadline::Clock::duration waited)
{
    const auto seconds = std::chrono::round<std::chrono::seconds>(waited).count();
    if (const auto at = state.find(" is "); at != std::string::npos)
        state.insert(at + 4, "still ");
    return state + " after " + std::to_string(seconds) + " s";
}

// Why the job that ended with result did not bring the instance to goal.
std::string jobEndText(const char *result)
{
    FacilityText reason(smf_get_change_reason(sInstanceName, result));
    if (reason)
        return reason.get();
    return facilityFailure(std::string("the service's job ended (") + result + ")");
}

// What the instance is doing when the deadline passed with its job under
// way; a unit that systemd is restarting says so, with its last failure.
std::string stillRunningText(const Deadline::Clock::duration waited)
{
    FacilityText state(smf_describe_state(sInstanceName));
    if (!state)
        return facilityFailure("the service's state could not be read after the wait");
    std::string text = stillText(state.get(), waited);
    // "(auto-restart)", and from systemd 254 on "(auto-restart-queued)".
    if (std::string_view(state.get()).find("(auto-restart") != std::string_view::npos)
        text += ": systemd keeps restarting it. " + jobEndText("failed");
    return text;
}

// A unit that systemd restarts after its start failed: running once it is
// up, failed once systemd has given up, or still being restarted when the
// deadline passes.  Its state is read in the rhythm of the waits for the
// daemon.
Outcome followRestarts(const Deadline &deadline, Deadline::Clock::time_point start, OpResult missed)
{
    const Deadline::Clock::time_point following = Deadline::Clock::now();
    for (Deadline::Clock::time_point readStart = following;; readStart = Deadline::Clock::now()) {
        const UnitState state = readUnitState();
        if (state == UnitState::Online)
            return succeeded();
        if (state != UnitState::Unreadable && state != UnitState::Offline)
            return failedWith(missed, jobEndText("failed"));
        if (deadline.passed())
            return failedWith(missed, state != UnitState::Unreadable
                                          ? stillRunningText(Deadline::Clock::now() - start)
                                          : facilityFailure("the service's state could not be read"));
        deadline.sleepUntil(readStart + pollPause(readStart - following));
    }
}

// A stop's job is followed as long as the unit's stop timeouts allow, as
// systemd has them while it runs: a reload during the stop (a mask, a
// changed drop-in) may give the unit other timeouts, and a job still under
// way when the wait's deadline passes is followed for as much longer as the
// unit's bound grew since.  A bound that cannot be read grows nothing.
class StopBound {
public:
    explicit StopBound(DaemonGoal goal) : follows_(goal == DaemonGoal::Down)
    {
        if (follows_)
            last_ = read();
    }

    std::optional<std::chrono::milliseconds> grown()
    {
        if (!follows_)
            return std::nullopt;
        const std::optional<std::chrono::milliseconds> now = read();
        if (!now || !last_ || *now <= *last_) {
            last_ = last_ ? last_ : now;
            return std::nullopt;
        }
        const std::chrono::milliseconds more = *now - *last_;
        last_ = now;
        return more;
    }

private:
    static std::optional<std::chrono::milliseconds> read()
    {
        const int bound = smf_get_stop_bound(sInstanceName);
        return bound >= 0 ? std::optional<std::chrono::milliseconds>(bound) : std::nullopt;
    }

    bool follows_;
    std::optional<std::chrono::milliseconds> last_;
};

}  // namespace

Outcome osEnabler(Switch to, Lasting lasting, SwitchState &state, std::chrono::milliseconds timeout)
{
    boundCalls(timeout);
    const int flags = lasting == Lasting::UntilReboot ? SMF_TEMPORARY : 0;
    const int rc = to == Switch::On ? smf_enable_instance(sInstanceName, flags) : smf_disable_instance(sInstanceName, flags);
    state.accepted = rc == 0;
    if (rc == 0)
        return succeeded();
    state.noSuchUnit = scf_error() == SCF_ERROR_NOT_FOUND;
    return failedWith(RESULT_FAILED, facilityFailure(changeName(to, lasting)));
}

Outcome osDaemonIsEnabled(std::chrono::milliseconds timeout)
{
    boundCalls(timeout);
    HandlePtr handle(scf_handle_create(SCF_VERSION));
    const std::optional<bool> enabled = readEnabledProperty(handle.get());
    if (!enabled)
        return failedWith(RESULT_FAILED, facilityFailure("cannot read whether the service is enabled"));
    return *enabled ? succeeded() : Outcome{RESULT_FAILED};
}

Outcome osFollowChange(DaemonGoal goal, const Deadline &deadline, const SwitchState &, OpResult missed,
                       std::chrono::milliseconds timeout)
{
    const Deadline::Clock::time_point start = Deadline::Clock::now();
    Deadline until = deadline;
    StopBound bound(goal);
    for (Deadline::Clock::time_point tryStart = start;; tryStart = Deadline::Clock::now()) {
        boundCalls(timeout, until);
        FacilityText result(smf_wait_for_change(sInstanceName, until.msLeft()));
        std::string unreadable;
        if (!result) {
            unreadable = facilityFailure("the service's job could not be followed");
        } else if (*result == '\0') {
            if (const std::optional<std::chrono::milliseconds> more = bound.grown()) {
                until = Deadline(*more);
                continue;
            }
            return failedWith(missed, stillRunningText(Deadline::Clock::now() - start));
        } else {
            const JobEnd end = jobEndOf(result.get());
            const UnitState state = readUnitState();
            const std::optional<bool> reached =
                state != UnitState::Unreadable ? atGoal(goal, state) : std::optional<bool>();
            if (reached && *reached && end == JobEnd::Done)
                return succeeded();
            // A start that failed while systemd restarts the unit has not
            // failed yet: the unit's state is followed instead.  A start
            // that a stop canceled is over, whatever the unit does next.
            const bool restarting = goal == DaemonGoal::Up && state == UnitState::Offline && end != JobEnd::Canceled;
            if (reached && !restarting)
                return failedWith(missed, jobEndText(result.get()));
            if (reached)
                return followRestarts(until, start, missed);
            unreadable = facilityFailure("the service's state could not be read");
        }
        if (until.passed())
            return failedWith(missed, unreadable);
        until.sleepUntil(tryStart + pollPause(tryStart - start));
    }
}

std::optional<std::string> osInstanceFailed(DaemonGoal goal, const SwitchState &)
{
    if (!failedIn(goal, readUnitState()))
        return std::nullopt;
    FacilityText reason(smf_get_state_reason(sInstanceName));
    return reason ? std::string(reason.get()) : std::string("The service failed.");
}

std::chrono::milliseconds osStopBound(std::chrono::milliseconds atLeast)
{
    return std::max(atLeast, std::chrono::milliseconds(smf_get_stop_bound(sInstanceName)));
}

std::optional<bool> osRunningAsMethod(std::string &why)
{
    const int asMethod = smf_running_as_method(sInstanceName);
    if (asMethod < 0) {
        why = facilityFailure("velkd could not tell whether the service manager runs it");
        return std::nullopt;
    }
    return asMethod == 1;
}
