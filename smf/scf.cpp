// The configuration library's read of the instance's "general" "enabled"
// property: true exactly when systemd reports the unit file enabled for good.
#include <cstring>
#include <new>

#include "instance.h"
#include "libscf.h"
#include "systemd_manager.h"

struct scf_handle {
    std::optional<smf::SystemdManager> manager;  // set once bound
};

struct scf_instance {
    scf_handle_t *handle;
    std::optional<std::string> unit;  // set once decoded
};

struct scf_propertygroup {
    scf_handle_t *handle;
    std::optional<std::string> unitFileState;  // set for "general"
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

template <typename Object>
Object *createOn(scf_handle_t *handle)
{
    if (handle == nullptr)
        return nullptr;
    return new (std::nothrow) Object{handle, std::nullopt};
}

}  // namespace

extern "C" scf_handle_t *scf_handle_create(scf_version_t version)
{
    if (version != SCF_VERSION)
        return nullptr;
    return new (std::nothrow) scf_handle{};
}

extern "C" int scf_handle_bind(scf_handle_t *handle)
{
    if (handle == nullptr || handle->manager)
        return -1;
    try {
        handle->manager = smf::SystemdManager::connect();
    } catch (...) {
        return -1;
    }
    return handle->manager ? 0 : -1;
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
        return -1;
    try {
        instance->unit = smf::unitOfInstance(fmri);
    } catch (...) {
        instance->unit.reset();
    }
    return instance->unit ? 0 : -1;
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

extern "C" int scf_instance_get_pg(const scf_instance_t *instance, const char *name, scf_propertygroup_t *pg)
{
    if (instance == nullptr || pg == nullptr || name == nullptr || !instance->unit ||
        pg->handle != instance->handle || !instance->handle->manager || std::strcmp(name, kGeneralGroup) != 0)
        return -1;
    try {
        pg->unitFileState = instance->handle->manager->unitFileState(*instance->unit);
    } catch (...) {
        pg->unitFileState.reset();
    }
    return pg->unitFileState ? 0 : -1;
}

extern "C" int scf_pg_get_property(const scf_propertygroup_t *pg, const char *name, scf_property_t *property)
{
    if (pg == nullptr || property == nullptr || name == nullptr || !pg->unitFileState ||
        property->handle != pg->handle || std::strcmp(name, kEnabledProperty) != 0)
        return -1;
    property->value = *pg->unitFileState == "enabled";
    return 0;
}

extern "C" int scf_property_get_value(const scf_property_t *property, scf_value_t *value)
{
    if (property == nullptr || value == nullptr || !property->value || value->handle != property->handle)
        return -1;
    value->value = property->value;
    return 0;
}

extern "C" int scf_value_get_boolean(const scf_value_t *value, uint8_t *out)
{
    if (value == nullptr || out == nullptr || !value->value)
        return -1;
    *out = *value->value ? 1 : 0;
    return 0;
}
