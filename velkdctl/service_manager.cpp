// The daemon's service instance: switched on and off through the service
// manager, after which the tool waits for the daemon's own status.
#include "service_manager.h"

#include "libscf.h"

#include "admin_protocol.h"
#include "launcher.h"
#include "messages.h"
#include "unx/service_instance.h"

namespace {

using tovi::sInstanceName;
const int kStartWaitSeconds = 30;
const int kStopWaitSeconds = 20;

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

OpResult osDaemonStart()
{
    writeInitialMessage(OP_START);
    osEnabler(1, 1, 1);
    const OpResult result = daemonWaitStatus(RESULT_OK, kStartWaitSeconds);
    writeFinalMessage(OP_START, result);
    return result;
}

OpResult osDaemonStop()
{
    writeInitialMessage(OP_STOP);
    osEnabler(0, 1, 1);
    const OpResult status = daemonWaitStatus(RESULT_NOT_RUNNING, kStopWaitSeconds);
    const OpResult result = status == RESULT_NOT_RUNNING ? RESULT_OK : RESULT_FAILED;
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
