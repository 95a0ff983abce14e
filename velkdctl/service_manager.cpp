// The daemon's service instance: switched on and off through the service
// manager, after which the tool waits for the daemon's own status.
#include "service_manager.h"

#include "libscf.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "admin_protocol.h"
#include "launcher.h"
#include "messages.h"
#include "unx/service_instance.h"

namespace {

using tovi::sInstanceName;
const int kStartWaitSeconds = 30;
const int kStopWaitSeconds = 20;
// How often the instance's state is read while the service manager finishes
// a start or a stop.
const std::chrono::milliseconds kStatePollPause(100);

// Owners of the configuration library's objects, released in the order they
// are declared in reverse: property group, property, value, instance, handle.
struct HandleOwner {
    scf_handle_t *p;
    ~HandleOwner() { scf_handle_destroy(p); }
};
struct InstanceOwner {
    scf_instance_t *p;
    ~InstanceOwner() { scf_instance_destroy(p); }
};
struct ValueOwner {
    scf_value_t *p;
    ~ValueOwner() { scf_value_destroy(p); }
};
struct PropertyOwner {
    scf_property_t *p;
    ~PropertyOwner() { scf_property_destroy(p); }
};
struct PgOwner {
    scf_propertygroup_t *p;
    ~PgOwner() { scf_pg_destroy(p); }
};

// RESULT_OK when the instance's "general" "enabled" property reads true.
OpResult readEnabledProperty(scf_handle_t *handle)
{
    if (handle == nullptr || scf_handle_bind(handle) != 0)
        return RESULT_FAILED;
    InstanceOwner instance{scf_instance_create(handle)};
    if (instance.p == nullptr ||
        scf_handle_decode_fmri(handle, sInstanceName, nullptr, nullptr, instance.p, nullptr, nullptr,
                               SCF_DECODE_FMRI_EXACT) == -1)
        return RESULT_FAILED;
    scf_handle_t *instanceHandle = scf_instance_handle(instance.p);
    if (instanceHandle == nullptr)
        return RESULT_FAILED;
    ValueOwner value{nullptr};
    PropertyOwner property{nullptr};
    PgOwner pg{scf_pg_create(instanceHandle)};
    if (pg.p == nullptr)
        return RESULT_FAILED;
    property.p = scf_property_create(instanceHandle);
    if (property.p == nullptr)
        return RESULT_FAILED;
    value.p = scf_value_create(instanceHandle);
    if (value.p == nullptr)
        return RESULT_FAILED;
    uint8_t enabled = 0;
    if (scf_instance_get_pg(instance.p, "general", pg.p) != 0 ||
        scf_pg_get_property(pg.p, "enabled", property.p) != 0 ||
        scf_property_get_value(property.p, value.p) != 0 || scf_value_get_boolean(value.p, &enabled) != 0)
        return RESULT_FAILED;
    return enabled ? RESULT_OK : RESULT_FAILED;
}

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

// Reads the instance's state until accept takes it or the deadline passes.
// A service manager that cannot be asked leaves nothing to wait for: the
// daemon's own status is then all there is to go by.
bool instanceFollows(const WaitDeadline &deadline, bool (*accept)(const char *state))
{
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

}  // namespace

OpResult osEnabler(int enable, int temporary, int quiet)
{
    const int flags = temporary == 1 ? SMF_TEMPORARY : 0;
    const DaemonOp op = enable == 1 ? OP_ENABLE : OP_DISABLE;
    if (!quiet)
        writeInitialMessage(op);
    const int rc = enable == 1 ? smf_enable_instance(sInstanceName, flags) : smf_disable_instance(sInstanceName, flags);
    const OpResult result = rc == 0 ? RESULT_OK : RESULT_FAILED;
    if (!quiet)
        writeFinalMessage(op, result);
    return result;
}

OpResult osDaemonEnable()
{
    return osEnabler(1, 0, 0);
}

OpResult osDaemonDisable()
{
    return osEnabler(0, 0, 0);
}

OpResult osDaemonIsEnabled()
{
    HandleOwner handle{scf_handle_create(SCF_VERSION)};
    writeInitialMessage(OP_IS_ENABLED);
    const OpResult result = readEnabledProperty(handle.p);
    writeFinalMessage(OP_IS_ENABLED, result);
    return result;
}

// Done once the daemon answers as running and the service manager's start
// job has ended with the instance online, all within the one wait.
OpResult osDaemonStart()
{
    writeInitialMessage(OP_START);
    osEnabler(1, 1, 1);
    const WaitDeadline deadline(kStartWaitSeconds);
    const bool up = daemonWaitFor(DaemonGoal::Up, deadline) && instanceFollows(deadline, isOnline);
    const OpResult result = up ? RESULT_OK : RESULT_NOT_RUNNING;
    writeFinalMessage(OP_START, result);
    return result;
}

// Done once the daemon is down and the instance has finished stopping.
OpResult osDaemonStop()
{
    writeInitialMessage(OP_STOP);
    osEnabler(0, 1, 1);
    const WaitDeadline deadline(kStopWaitSeconds);
    const bool down = daemonWaitFor(DaemonGoal::Down, deadline) && instanceFollows(deadline, isSettledDown);
    const OpResult result = down ? RESULT_OK : RESULT_FAILED;
    writeFinalMessage(OP_STOP, result);
    return result;
}

OpResult daemonRestart()
{
    const OpResult stopped = osDaemonStop();
    if (stopped != RESULT_OK)
        return stopped;
    return osDaemonStart();
}

OpResult osDaemonSvcStart()
{
    return daemonStart();
}

OpResult osDaemonSvcStop()
{
    return daemonStop();
}
