// Why the calling thread's last facility call failed: what scf_error() and
// smf_last_error_text() report.
#ifndef SMF_LAST_ERROR_H
#define SMF_LAST_ERROR_H

#include <string_view>

#include "libscf.h"

namespace smf {

// Notes why the call under way fails; the text has no line end.  A text
// of kReasonLimit bytes or more is cut to one less: the reason line shows
// no more.
void setLastError(scf_error_t code, std::string_view text) noexcept;

}  // namespace smf

#endif
