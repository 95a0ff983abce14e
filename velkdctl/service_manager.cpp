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

bool is(const char *state, const char *name)
{
    return state != nullptr && std::strcmp(state, name) == 0;
}

// Whether state is where goal says, once the change's job has ended: running
// for a start; for a stop neither running nor on its way, nor failed by this
// stop.  A stop fails only a unit that was up when it came: one that it
// caught starting ends failed for the start it cut short, and one that had
// failed before stays so.
bool atGoal(DaemonGoal goal, const char *state, const SwitchState &change)
{
    if (goal == DaemonGoal::Up)
        return is(state, "online");
    if (is(state, "maintenance"))
        return !change.runningBeforeSwitchOff;
    return !is(state, "online") && !is(state, "offline");
}

// Whether state shows the instance failed since the change: after a start
// (its job done), maintenance or a unit that is down again; after a stop,
// maintenance, unless it was failed before.
bool failedIn(DaemonGoal goal, const char *state, const SwitchState &change)
{
    if (state == nullptr)
        return false;
    if (goal == DaemonGoal::Up)
        return is(state, "maintenance") || is(state, "disabled");
    return is(state, "maintenance") && change.runningBeforeSwitchOff;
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
    if (std::string_view(state.get()).find("(auto-restart)") != std::string_view::npos)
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
        FacilityText state(smf_get_state(sInstanceName));
        if (is(state.get(), "online"))
            return succeeded();
        if (state && !is(state.get(), "offline"))
            return failedWith(missed, jobEndText("failed"));
        if (deadline.passed())
            return failedWith(missed, state ? stillRunningText(Deadline::Clock::now() - start)
                                            : facilityFailure("the service's state could not be read"));
        deadline.sleepUntil(readStart + pollPause(readStart - following));
    }
}

}  // namespace

Outcome osEnabler(Switch to, Lasting lasting, SwitchState &state, std::chrono::milliseconds timeout)
{
    boundCalls(timeout);
    // Only a stop's wait asks whether the switch off failed the instance.
    if (to == Switch::Off && lasting == Lasting::UntilReboot)
        state.runningBeforeSwitchOff = is(FacilityText(smf_get_state(sInstanceName)).get(), "online");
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

Outcome osFollowChange(DaemonGoal goal, const Deadline &deadline, const SwitchState &change, OpResult missed,
                       std::chrono::milliseconds timeout)
{
    const Deadline::Clock::time_point start = Deadline::Clock::now();
    for (Deadline::Clock::time_point tryStart = start;; tryStart = Deadline::Clock::now()) {
        boundCalls(timeout, deadline);
        FacilityText result(smf_wait_for_change(sInstanceName, deadline.msLeft()));
        std::string unreadable;
        if (!result) {
            unreadable = facilityFailure("the service's job could not be followed");
        } else if (*result == '\0') {
            return failedWith(missed, stillRunningText(Deadline::Clock::now() - start));
        } else {
            const bool done = std::strcmp(result.get(), "done") == 0 || std::strcmp(result.get(), "ended") == 0;
            FacilityText state(smf_get_state(sInstanceName));
            if (state && done && atGoal(goal, state.get(), change))
                return succeeded();
            // A start that failed while systemd restarts the unit has not
            // failed yet: the unit's state is followed instead.
            if (state && !(goal == DaemonGoal::Up && is(state.get(), "offline")))
                return failedWith(missed, jobEndText(result.get()));
            if (state)
                return followRestarts(deadline, start, missed);
            unreadable = facilityFailure("the service's state could not be read");
        }
        if (deadline.passed())
            return failedWith(missed, unreadable);
        deadline.sleepUntil(tryStart + pollPause(tryStart - start));
    }
}

std::optional<std::string> osInstanceFailed(DaemonGoal goal, const SwitchState &change)
{
    FacilityText state(smf_get_state(sInstanceName));
    if (!failedIn(goal, state.get(), change))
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
