// The configuration library's read of the instance's "general" "enabled"
// property: true exactly when the service manager reports the instance
// enabled for good.
#include <cstring>
#include <new>

#include "instance.h"
#include "last_error.h"
#include "libscf.h"
#include "manager_connection.h"

// The handle owns the connection once scf_handle_bind has succeeded. The other objects here only
// point at their handle, so it must outlive every use of them that reaches through it, as
// scf_instance_get_pg does.
struct scf_handle {
    std::unique_ptr<smf::ManagerConnection> manager;  // set once bound
};

struct scf_instance {
    scf_handle_t *handle;
    bool decoded;
};

// An empty enabled means nothing was read; an optional holding false means the instance was read
// and is not enabled for good. The two must stay apart, since the first makes the later calls fail
// and the second is a valid answer.
struct scf_propertygroup {
    scf_handle_t *handle;
    std::optional<bool> enabled;  // read for "general"
};

struct scf_property {
    scf_handle_t *handle;
    std::optional<bool> value;
};

struct scf_value {
    scf_handle_t *handle;
    std::optional<bool> value;
};

namespace {

const char *const kGeneralGroup = "general";
const char *const kEnabledProperty = "enabled";

// -1 with the reason noted.
int refuse(scf_error_t code, const char *)
{
    return smf::refuse(code);
}

// Shared by the create calls for instance, group, property and value. The empty braces
// value-initialize the second member, so an instance starts undecoded and the others start without
// a boolean. Plain new could throw through the extern "C" callers; the nothrow form gives null
// instead, which is noted as an error.
template <typename Object>
Object *createOn(scf_handle_t *handle)
{
    if (handle == nullptr) {
        refuse(SCF_ERROR_INVALID_ARGUMENT, "no handle");
        return nullptr;
    }
    Object *object = new (std::nothrow) Object{handle, {}};
    if (object == nullptr)
        refuse(SCF_ERROR_NO_MEMORY, "out of memory");
    return object;
}

}  // namespace

extern "C" scf_handle_t *scf_handle_create(scf_version_t version)
{
    if (version != SCF_VERSION) {
        refuse(SCF_ERROR_INVALID_ARGUMENT, "unknown version");
        return nullptr;
    }
    scf_handle_t *handle = new (std::nothrow) scf_handle{};
    if (handle == nullptr)
        refuse(SCF_ERROR_NO_MEMORY, "out of memory");
    return handle;
}

extern "C" int scf_handle_bind(scf_handle_t *handle)
{
    // A bound handle is refused, so a second bind cannot replace a connection in use. The member
    // is filled only on success, so a failed bind may be tried again.
    if (handle == nullptr || handle->manager)
        return refuse(SCF_ERROR_INVALID_ARGUMENT, "no handle, or one bound already");
    try {
        smf::Answer<std::unique_ptr<smf::ManagerConnection>> manager = smf::connectToManager(smf::kDefaultCallTimeout);
        if (!manager)
            return smf::refuse(manager.failure());
        handle->manager = std::move(*manager);
    } catch (const std::bad_alloc &) {
        return refuse(SCF_ERROR_NO_MEMORY, "out of memory");
    } catch (...) {
        return refuse(SCF_ERROR_INTERNAL, "unexpected failure");
    }
    return 0;
}

extern "C" void scf_handle_destroy(scf_handle_t *handle)
{
    delete handle;
}

extern "C" scf_instance_t *scf_instance_create(scf_handle_t *handle)
{
    return createOn<scf_instance>(handle);
}

extern "C" scf_handle_t *scf_instance_handle(const scf_instance_t *instance)
{
    return instance != nullptr ? instance->handle : nullptr;
}

extern "C" void scf_instance_destroy(scf_instance_t *instance)
{
    delete instance;
}

extern "C" int scf_handle_decode_fmri(scf_handle_t *handle, const char *fmri, scf_scope_t *scope,
                                      scf_service_t *service, scf_instance_t *instance, scf_propertygroup_t *pg,
                                      scf_property_t *property, int flags)
{
    if (handle == nullptr || instance == nullptr || instance->handle != handle || scope != nullptr ||
        service != nullptr || pg != nullptr || property != nullptr || flags != SCF_DECODE_FMRI_EXACT)
        return refuse(SCF_ERROR_INVALID_ARGUMENT, "only an instance can be decoded, exactly");
    // The flag takes the result of each decode that gets this far: a wrong name after a right one
    // leaves the instance undecoded, and scf_instance_get_pg then refuses it.
    instance->decoded = smf::isDaemonInstance(fmri);
    return instance->decoded ? 0 : refuse(SCF_ERROR_INVALID_ARGUMENT, "unknown service instance");
}

extern "C" scf_propertygroup_t *scf_pg_create(scf_handle_t *handle)
{
    return createOn<scf_propertygroup>(handle);
}

extern "C" void scf_pg_destroy(scf_propertygroup_t *pg)
{
    delete pg;
}

extern "C" scf_property_t *scf_property_create(scf_handle_t *handle)
{
    return createOn<scf_property>(handle);
}

extern "C" void scf_property_destroy(scf_property_t *property)
{
    delete property;
}

extern "C" scf_value_t *scf_value_create(scf_handle_t *handle)
{
    return createOn<scf_value>(handle);
}

extern "C" void scf_value_destroy(scf_value_t *value)
{
    delete value;
}

// This is the step of the read that asks the service manager; the property and value calls after
// it only copy what it stored. The boolean is therefore as old as this call, and a fresh one needs
// this call again.
extern "C" int scf_instance_get_pg(const scf_instance_t *instance, const char *name, scf_propertygroup_t *pg)
{
    if (instance == nullptr || pg == nullptr || name == nullptr || !instance->decoded ||
        pg->handle != instance->handle || std::strcmp(name, kGeneralGroup) != 0)
        return refuse(SCF_ERROR_INVALID_ARGUMENT, "no such property group");
    if (!instance->handle->manager)
        return refuse(SCF_ERROR_NOT_BOUND, "the handle is not bound");
    try {
        const smf::Answer<bool> enabled = instance->handle->manager->enabledForGood(smf::kDefaultCallTimeout);
        // The condition tests whether the question was answered, not what the answer is. For an
        // instance not enabled for good, *enabled is false, pg->enabled becomes an optional
        // holding false, and the call returns 0. On a failure it becomes empty, which also drops
        // the value of an earlier read, and the call returns -1.
        pg->enabled = enabled ? std::optional<bool>(*enabled) : std::nullopt;
        if (!enabled)
            smf::refuse(enabled.failure());
    } catch (const std::bad_alloc &) {
        pg->enabled.reset();
        return refuse(SCF_ERROR_NO_MEMORY, "out of memory");
    } catch (...) {
        pg->enabled.reset();
        return refuse(SCF_ERROR_INTERNAL, "unexpected failure");
    }
    return pg->enabled ? 0 : -1;
}

extern "C" int scf_pg_get_property(const scf_propertygroup_t *pg, const char *name, scf_property_t *property)
{
    // The group must hold a value: until scf_instance_get_pg has succeeded on it, the property is
    // refused even under its right name.
    if (pg == nullptr || property == nullptr || name == nullptr || !pg->enabled ||
        property->handle != pg->handle || std::strcmp(name, kEnabledProperty) != 0)
        return refuse(SCF_ERROR_INVALID_ARGUMENT, "no such property");
    property->value = pg->enabled;
    return 0;
}

extern "C" int scf_property_get_value(const scf_property_t *property, scf_value_t *value)
{
    if (property == nullptr || value == nullptr || !property->value || value->handle != property->handle)
        return refuse(SCF_ERROR_INVALID_ARGUMENT, "no value");
    value->value = property->value;
    return 0;
}

extern "C" int scf_value_get_boolean(const scf_value_t *value, uint8_t *out)
{
    // The caller's out is written only on success, and then with exactly 0 or 1.
    if (value == nullptr || out == nullptr || !value->value)
        return refuse(SCF_ERROR_INVALID_ARGUMENT, "no value");
    *out = *value->value ? 1 : 0;
    return 0;
}
