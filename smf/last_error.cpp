#include "last_error.h"

#include <algorithm>
#include <cstring>

#include "reason_limit.h"

namespace {

// Trivially destructible, so that a thread's first failure registers no
// destructor: the C library would have to allocate for it, and could not
// when the failure is that memory ran out.
struct LastError {
    scf_error_t code = SCF_ERROR_NONE;
    char text[kReasonLimit] = "";
};

thread_local LastError sLastError;

}  // namespace

namespace smf {

void setLastError(scf_error_t code, std::string_view text) noexcept
{
    sLastError.code = code;
    const std::size_t n = std::min(text.size(), sizeof sLastError.text - 1);
    std::memcpy(sLastError.text, text.data(), n);
    sLastError.text[n] = '\0';
}

}  // namespace smf

extern "C" scf_error_t scf_error(void)
{
    return sLastError.code;
}

extern "C" const char *smf_last_error_text(void)
{
    return sLastError.text;
}
