#include "last_error.h"

#include <utility>

namespace {

struct LastError {
    scf_error_t code = SCF_ERROR_NONE;
    std::string text;
};

thread_local LastError sLastError;

}  // namespace

namespace smf {

void setLastError(scf_error_t code, std::string text) noexcept
{
    sLastError.code = code;
    sLastError.text = std::move(text);
}

}  // namespace smf

extern "C" scf_error_t scf_error(void)
{
    return sLastError.code;
}

extern "C" const char *smf_last_error_text(void)
{
    return sLastError.text.c_str();
}
