#include "journal_line.h"

#include <cstring>
#include <string_view>

#include "deadline.h"
#include "systemd_library.h"

namespace smf {
namespace {

// How far back from the end of the invocation's entries the line is looked
// for: a start method writes one line, java may write many.
const int kEntriesLookedAt = 200;

// The newest entry's MESSAGE that begins with prefix, from the end of the
// journal j, at most kEntriesLookedAt entries back.
std::optional<std::string> newestLine(sd_journal *j, const std::string &prefix)
{
    const SystemdLibrary &lib = *systemdLibrary();
    if (lib.journalSeekTail(j) < 0)
        return std::nullopt;
    for (int n = 0; n < kEntriesLookedAt && lib.journalPrevious(j) > 0; ++n) {
        const void *data = nullptr;
        size_t size = 0;
        if (lib.journalGetData(j, "MESSAGE", &data, &size) < 0)
            continue;
        std::string_view field(static_cast<const char *>(data), size);
        const std::string_view name = "MESSAGE=";
        if (field.substr(0, name.size()) != name)
            continue;
        field.remove_prefix(name.size());
        if (field.substr(0, prefix.size()) == prefix)
            return std::string(field.substr(prefix.size()));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> lastJournalLine(const std::string &invocationId, const std::string &prefix,
                                           std::chrono::milliseconds wait)
{
    const SystemdLibrary *lib = systemdLibrary();
    if (lib == nullptr || invocationId.empty())
        return std::nullopt;
    sd_journal *raw = nullptr;
    if (lib->journalOpen(&raw, SD_JOURNAL_LOCAL_ONLY | SD_JOURNAL_SYSTEM) < 0)
        return std::nullopt;
    JournalPtr journal(raw);
    const std::string match = "_SYSTEMD_INVOCATION_ID=" + invocationId;
    if (lib->journalAddMatch(raw, match.data(), match.size()) < 0)
        return std::nullopt;
    const Deadline deadline(wait);
    for (;;) {
        if (std::optional<std::string> line = newestLine(raw, prefix))
            return line;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline.left());
        if (left.count() <= 0 || lib->journalWait(raw, static_cast<uint64_t>(left.count())) < 0)
            return std::nullopt;
    }
}

}  // namespace smf
