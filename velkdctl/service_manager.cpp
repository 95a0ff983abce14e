// The daemon's service instance: switched on and off through the service
// manager, and its state read while the daemon follows.
#include "service_manager.h"

#include "libscf.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "unx/service_instance.h"

namespace {

using tovi::sInstanceName;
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

// RESULT_OK when the instance's "general" "enabled" property reads true.
OpResult readEnabledProperty(scf_handle_t *handle)
{
    if (handle == nullptr || scf_handle_bind(handle) != 0)
        return RESULT_FAILED;
    InstancePtr instance(scf_instance_create(handle));
    if (!instance || scf_handle_decode_fmri(handle, sInstanceName, nullptr, nullptr, instance.get(), nullptr,
                                            nullptr, SCF_DECODE_FMRI_EXACT) == -1)
        return RESULT_FAILED;
    scf_handle_t *instanceHandle = scf_instance_handle(instance.get());
    if (instanceHandle == nullptr)
        return RESULT_FAILED;
    ValuePtr value;
    PropertyPtr property;
    PgPtr pg(scf_pg_create(instanceHandle));
    if (!pg)
        return RESULT_FAILED;
    property.reset(scf_property_create(instanceHandle));
    if (!property)
        return RESULT_FAILED;
    value.reset(scf_value_create(instanceHandle));
    if (!value)
        return RESULT_FAILED;
    uint8_t enabled = 0;
    if (scf_instance_get_pg(instance.get(), "general", pg.get()) != 0 ||
        scf_pg_get_property(pg.get(), "enabled", property.get()) != 0 ||
        scf_property_get_value(property.get(), value.get()) != 0 || scf_value_get_boolean(value.get(), &enabled) != 0)
        return RESULT_FAILED;
    return enabled ? RESULT_OK : RESULT_FAILED;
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

}  // namespace

OpResult osEnabler(Switch to, Lasting lasting)
{
    const int flags = lasting == Lasting::UntilReboot ? SMF_TEMPORARY : 0;
    const int rc = to == Switch::On ? smf_enable_instance(sInstanceName, flags) : smf_disable_instance(sInstanceName, flags);
    return rc == 0 ? RESULT_OK : RESULT_FAILED;
}

OpResult osDaemonIsEnabled()
{
    HandlePtr handle(scf_handle_create(SCF_VERSION));
    return readEnabledProperty(handle.get());
}

bool osInstanceFollows(DaemonGoal goal, const Deadline &deadline)
{
    bool (*const accept)(const char *) = goal == DaemonGoal::Up ? isOnline : isSettledDown;
    for (;;) {
        char *state = smf_get_state(sInstanceName);
        const bool done = state == nullptr || accept(state);
        std::free(state);
        if (done)
            return true;
        if (deadline.passed())
            return false;
        deadline.pause(kStatePollPause);
    }
}
