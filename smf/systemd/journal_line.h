// What a unit's methods wrote to the journal.
#ifndef SMF_JOURNAL_LINE_H
#define SMF_JOURNAL_LINE_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace smf {

// The last line beginning with prefix that the process pid of unit, started
// at startedAt (CLOCK_REALTIME, microseconds), wrote to the journal through
// its standard output or error, without the prefix; the lines of the
// journal stream that svcStart gives java are not among them.  The journal
// takes the line a moment after it was written: when none is there yet, it
// is waited for at most wait.  Nothing when the journal cannot be read or
// holds no such line.
std::optional<std::string> lastJournalLine(const std::string &unit, uint32_t pid, uint64_t startedAt,
                                           const std::string &prefix, std::chrono::milliseconds wait);

}  // namespace smf

#endif
