// Why the calling thread's last facility call failed: what scf_error()
// reports.
#ifndef SMF_LAST_ERROR_H
#define SMF_LAST_ERROR_H

#include "libscf.h"
#include "service_manager_api.h"

namespace smf {

// Notes why the call under way fails; returns -1, its result.
int refuse(scf_error_t code) noexcept;
int refuse(const Failure &failure) noexcept;

}  // namespace smf

#endif
