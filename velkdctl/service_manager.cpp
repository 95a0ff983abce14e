// The daemon's service instance: switched on and off through the service
// manager, and its state read while the daemon follows.
#include "service_manager.h"

#include "instance_name.h"
#include "libscf.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>


namespace {

using smf::sInstanceName;
// How often the instance's state is read while the service manager finishes
// a start or a stop.
const std::chrono::milliseconds kStatePollPause(100);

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

// The daemon is up and the start job is done.
bool isOnline(const char *state)
{
    return std::strcmp(state, "online") == 0;
}

// Neither running nor on its way: "offline" is also an instance that is
// still stopping.
bool isSettledDown(const char *state)
{
    return std::strcmp(state, "online") != 0 && std::strcmp(state, "offline") != 0;
}

// Null (unreadable) is not.
bool isInMaintenance(const char *state)
{
    return state != nullptr && std::strcmp(state, "maintenance") == 0;
}

// Not running, and nothing queued to start it.
bool isDisabled(const char *state)
{
    return std::strcmp(state, "disabled") == 0;
}

}  // namespace

Outcome osEnabler(Switch to, Lasting lasting, SwitchState &state)
{
    // Only a stop's wait asks whether the switch off failed the instance.
    if (to == Switch::Off && lasting == Lasting::UntilReboot)
        state.failedBeforeSwitchOff = isInMaintenance(FacilityText(smf_get_state(sInstanceName)).get());
    const int flags = lasting == Lasting::UntilReboot ? SMF_TEMPORARY : 0;
    const int rc = to == Switch::On ? smf_enable_instance(sInstanceName, flags) : smf_disable_instance(sInstanceName, flags);
    state.startQueued = to == Switch::On && rc == 0;
    if (rc != 0)
        return failedWith(RESULT_FAILED, facilityFailure(changeName(to, lasting)));
    return succeeded();
}

Outcome osDaemonIsEnabled()
{
    HandlePtr handle(scf_handle_create(SCF_VERSION));
    const std::optional<bool> enabled = readEnabledProperty(handle.get());
    if (!enabled)
        return failedWith(RESULT_FAILED, facilityFailure("cannot read whether the service is enabled"));
    return *enabled ? succeeded() : Outcome{RESULT_FAILED};
}

namespace {

// Whether state shows the job towards goal failed.  After a start was
// queued, maintenance (or a disabled unit again) is the start's own
// failure; a stop fails only a unit that had not failed before it.
bool failedIn(DaemonGoal goal, const char *state, const SwitchState &change)
{
    if (state == nullptr)
        return false;
    return goal == DaemonGoal::Up ? isInMaintenance(state) || (change.startQueued && isDisabled(state))
                                  : isInMaintenance(state) && !change.failedBeforeSwitchOff;
}

// Why the instance's job failed, in the service manager's words.
std::string instanceFailure(DaemonGoal goal)
{
    FacilityText reason(smf_get_state_reason(sInstanceName));
    std::string why = reason ? reason.get() : "The service failed.";
    if (goal == DaemonGoal::Up)
        why += " The enable until the next boot is left in place; 'velkd stop' ends it.";
    return why;
}

}  // namespace

std::optional<std::string> osInstanceFailed(DaemonGoal goal, const SwitchState &change)
{
    FacilityText state(smf_get_state(sInstanceName));
    if (!failedIn(goal, state.get(), change))
        return std::nullopt;
    return instanceFailure(goal);
}

Outcome osInstanceFollows(DaemonGoal goal, const Deadline &deadline, const SwitchState &change, OpResult missed)
{
    bool (*const accept)(const char *) = goal == DaemonGoal::Up ? isOnline : isSettledDown;
    for (;;) {
        FacilityText state(smf_get_state(sInstanceName));
        if (failedIn(goal, state.get(), change))
            return failedWith(missed, instanceFailure(goal));
        if (!state || accept(state.get()))
            return succeeded();
        if (deadline.passed())
            return failedWith(missed, std::string("the service is still ") +
                                          (goal == DaemonGoal::Up ? "starting" : "stopping") + " (state " +
                                          state.get() + ") after the wait");
        deadline.pause(kStatePollPause);
    }
}
