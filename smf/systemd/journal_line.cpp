#include "journal_line.h"

#include <cstring>
#include <string>
#include <string_view>

#include "deadline.h"
#include "service_manager_api.h"
#include "systemd_library.h"

namespace smf {
namespace {

// How far back from the end of the method's entries the line is looked
// for: a start method writes one line.
const int kEntriesLookedAt = 200;

// svcStart gives java a journal stream of its own (kJavaJournalStream):
// what java prints is the daemon's, never the method's.  The journal gives
// each line the PID of the process that sent it, java's for java's lines,
// so they are not among the method's; where a journal gave a stream's lines
// the PID of the process that opened the stream (svcStart, for java's),
// the name still keeps them apart.

// The value of the entry's field name, as the journal has it; "" when the
// entry has none.
std::string_view fieldOf(sd_journal *j, const char *field_name)
{
    const void *data = nullptr;
    size_t size = 0;
    if (systemdLibrary()->journalGetData(j, field_name, &data, &size) < 0)
        return {};
    const std::string_view name(field_name);
    std::string_view field(static_cast<const char *>(data), size);
    if (field.size() <= name.size() || field.substr(0, name.size()) != name || field[name.size()] != '=')
        return {};
    return field.substr(name.size() + 1);
}

// Whether the journal took the entry at j before startedAt: a process of
// an earlier run with the same PID wrote it.
bool takenBefore(sd_journal *j, uint64_t startedAt)
{
    uint64_t taken = 0;
    return systemdLibrary()->journalGetRealtime(j, &taken) < 0 || taken < startedAt;
}

// The newest entry's MESSAGE that begins with prefix, from the end of the
// journal j, at most kEntriesLookedAt entries back, java's and those taken
// before startedAt passed over.
std::optional<std::string> newestLine(sd_journal *j, uint64_t startedAt, const std::string &prefix)
{
    const SystemdLibrary &lib = *systemdLibrary();
    if (lib.journalSeekTail(j) < 0)
        return std::nullopt;
    for (int n = 0; n < kEntriesLookedAt && lib.journalPrevious(j) > 0; ++n) {
        if (takenBefore(j, startedAt))
            break;
        if (fieldOf(j, "SYSLOG_IDENTIFIER") == kJavaJournalStream)
            continue;
        const std::string_view message = fieldOf(j, "MESSAGE");
        if (message.substr(0, prefix.size()) == prefix)
            return std::string(message.substr(prefix.size()));
    }
    return std::nullopt;
}

// Adds the match field=value; false when the journal refuses it.
bool matched(sd_journal *j, const std::string &field, const std::string &value)
{
    const std::string match = field + "=" + value;
    return systemdLibrary()->journalAddMatch(j, match.data(), match.size()) >= 0;
}

}  // namespace

// The method's lines are found by what the journal records of their stream
// when it is opened (the PID of the process that opened it, and the unit
// systemd names in its header), not by the invocation ID: that is read from
// the process's control group when the journal takes a line, and a method
// that has ended by then leaves its lines without it.
std::optional<std::string> lastJournalLine(const std::string &unit, uint32_t pid, uint64_t startedAt,
                                           const std::string &prefix, std::chrono::milliseconds wait)
{
    const SystemdLibrary *lib = systemdLibrary();
    if (lib == nullptr || pid == 0)
        return std::nullopt;
    sd_journal *raw = nullptr;
    if (lib->journalOpen(&raw, SD_JOURNAL_LOCAL_ONLY | SD_JOURNAL_SYSTEM) < 0)
        return std::nullopt;
    JournalPtr journal(raw);
    if (!matched(raw, "_SYSTEMD_UNIT", unit) || !matched(raw, "_PID", std::to_string(pid)))
        return std::nullopt;
    const Deadline deadline(wait);
    for (;;) {
        if (std::optional<std::string> line = newestLine(raw, startedAt, prefix))
            return line;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline.left());
        if (left.count() <= 0 || lib->journalWait(raw, static_cast<uint64_t>(left.count())) < 0)
            return std::nullopt;
    }
}

}  // namespace smf
