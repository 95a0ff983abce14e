/*
 * Keeps one failure code per thread: both refuse overloads end in storing it and returning -1, and
 * scf_error reads it back without clearing it.
 */
#include "last_error.h"

namespace {

thread_local scf_error_t sLastError = SCF_ERROR_NONE;

scf_error_t codeOf(smf::Cause cause)
{
    switch (cause) {
    case smf::Cause::InvalidArgument: return SCF_ERROR_INVALID_ARGUMENT;
    case smf::Cause::NoServer: return SCF_ERROR_NO_SERVER;
    case smf::Cause::PermissionDenied: return SCF_ERROR_PERMISSION_DENIED;
    case smf::Cause::NotFound: return SCF_ERROR_NOT_FOUND;
    case smf::Cause::NoMemory: return SCF_ERROR_NO_MEMORY;
    case smf::Cause::Internal: break;
    }
    // Internal shares this return with any value outside the enumerators, so every cause yields a
    // code.
    return SCF_ERROR_INTERNAL;
}

}  // namespace

namespace smf {

int refuse(scf_error_t code) noexcept
{
    sLastError = code;
    return -1;
}

int refuse(const Failure &failure) noexcept
{
    return refuse(codeOf(failure.cause));
}

}  // namespace smf

extern "C" scf_error_t scf_error(void)
{
    return sLastError;
}
