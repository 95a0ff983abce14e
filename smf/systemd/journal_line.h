// What a unit's methods wrote to the journal.
#ifndef SMF_JOURNAL_LINE_H
#define SMF_JOURNAL_LINE_H

#include <chrono>
#include <optional>
#include <string>

namespace smf {

// The last line beginning with prefix that a process of the unit's
// invocation invocationId (hex, as _SYSTEMD_INVOCATION_ID has it) wrote to
// the journal, without the prefix; the lines of the journal stream that
// svcStart gives java are not among them.  The journal takes the line a moment
// after it was written: when none is there yet, it is waited for at most
// wait.  Nothing when the journal cannot be read or holds no such line.
std::optional<std::string> lastJournalLine(const std::string &invocationId, const std::string &prefix,
                                           std::chrono::milliseconds wait);

}  // namespace smf

#endif
