/* The service-control calls of the host's service management facility. */
#ifndef SMF_LIBSCF_H
#define SMF_LIBSCF_H

#ifdef __cplusplus
extern "C" {
#endif

#define SMF_TEMPORARY 0x2

int smf_enable_instance(const char *fmri, int flags);
int smf_disable_instance(const char *fmri, int flags);
char *smf_get_state(const char *fmri);

#ifdef __cplusplus
}
#endif

#endif
