/* The host's service management facility as the C library sees it: the
 * calls that switch the daemon's instance on and off, the read of its
 * state that the library's isServiceEnabled makes, and the configuration
 * library's walk to the instance's "general" "enabled" property.
 *
 * Here the facility is systemd, reached over D-Bus: the one instance
 * "svc:/network/velkd/udp:default" stands for a systemd unit fixed at build
 * time.  Every call waits at most the facility's default bound
 * (kDefaultCallTimeout) for the service manager, the connection to it
 * included.  Integer results are 0 on success and -1 on
 * failure; objects come from their create call (null on failure) and go to
 * their destroy call, which accepts null.  A property group, property or
 * value must be destroyed before the handle it was created on.
 *
 * After a call that failed, scf_error() says why; it belongs to the calling
 * thread and keeps its value until its next failure.  The tool itself uses
 * the typed face in service_manager_api.h. */
#ifndef SMF_LIBSCF_H
#define SMF_LIBSCF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SMF_TEMPORARY 0x2

#define SCF_VERSION 1UL
#define SCF_DECODE_FMRI_EXACT 0x00000001

typedef unsigned long scf_version_t;

typedef enum scf_error {
    SCF_ERROR_NONE = 0,
    SCF_ERROR_INVALID_ARGUMENT,  /* an unknown instance, flag, name or object */
    SCF_ERROR_NOT_BOUND,         /* the handle is not connected */
    SCF_ERROR_NO_SERVER,         /* the service manager cannot be reached */
    SCF_ERROR_PERMISSION_DENIED, /* the service manager refused the caller */
    SCF_ERROR_NOT_FOUND,         /* what stands for the instance is not installed */
    SCF_ERROR_NO_MEMORY,
    SCF_ERROR_INTERNAL           /* any other answer of the service manager */
} scf_error_t;
typedef struct scf_handle scf_handle_t;
typedef struct scf_scope scf_scope_t;
typedef struct scf_service scf_service_t;
typedef struct scf_instance scf_instance_t;
typedef struct scf_propertygroup scf_propertygroup_t;
typedef struct scf_property scf_property_t;
typedef struct scf_value scf_value_t;

/* Flags 0: enable the unit file for good, then queue a start of the unit.
 * SMF_TEMPORARY: enable it until the next boot, then queue the start.
 * Returns once the service manager has accepted the start job. */
int smf_enable_instance(const char *fmri, int flags);

/* The mirror image: disable until the next boot (SMF_TEMPORARY) or for
 * good, then queue a stop of the unit.  A disable for good also ends an
 * enable until the next boot. */
int smf_disable_instance(const char *fmri, int flags);

/* A newly allocated (malloc) state name: "online" (running), "offline"
 * (switched on and starting, or stopping), "disabled" (not running and
 * nothing queued to start it), "maintenance" (failed) or "uninitialized";
 * null when the instance is unknown or the service manager cannot be
 * reached.  The caller frees it. */
char *smf_get_state(const char *fmri);

/* The code of the calling thread's last failure; SCF_ERROR_NONE before any. */
scf_error_t scf_error(void);

/* A handle for version SCF_VERSION, not yet connected. */
scf_handle_t *scf_handle_create(scf_version_t version);
/* Connects the handle to the service manager. */
int scf_handle_bind(scf_handle_t *handle);
void scf_handle_destroy(scf_handle_t *handle);

scf_instance_t *scf_instance_create(scf_handle_t *handle);
scf_handle_t *scf_instance_handle(const scf_instance_t *instance);
void scf_instance_destroy(scf_instance_t *instance);

/* Only an instance can be decoded into, only with SCF_DECODE_FMRI_EXACT, and
 * only the daemon's instance name is known. */
int scf_handle_decode_fmri(scf_handle_t *handle, const char *fmri, scf_scope_t *scope, scf_service_t *service,
                           scf_instance_t *instance, scf_propertygroup_t *pg, scf_property_t *property, int flags);

scf_propertygroup_t *scf_pg_create(scf_handle_t *handle);
void scf_pg_destroy(scf_propertygroup_t *pg);
scf_property_t *scf_property_create(scf_handle_t *handle);
void scf_property_destroy(scf_property_t *property);
scf_value_t *scf_value_create(scf_handle_t *handle);
void scf_value_destroy(scf_value_t *value);

/* The group "general" of a decoded instance; it asks the service manager for
 * the unit file state. */
int scf_instance_get_pg(const scf_instance_t *instance, const char *name, scf_propertygroup_t *pg);
/* The property "enabled" of the group "general": true exactly when the unit
 * file is enabled for good. */
int scf_pg_get_property(const scf_propertygroup_t *pg, const char *name, scf_property_t *property);
int scf_property_get_value(const scf_property_t *property, scf_value_t *value);
int scf_value_get_boolean(const scf_value_t *value, uint8_t *out);

#ifdef __cplusplus
}
#endif

#endif
