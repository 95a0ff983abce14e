// Whether velkd runs as a method of the daemon's unit: systemd gives every
// process it starts for a unit an INVOCATION_ID and runs it in the unit's
// own control group, which a process started by hand is not in (only root
// could move it there, and nothing does).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "manager_connection.h"
#include "unique_fd.h"
#include "unit_group.h"
#include "unit_name.h"

namespace smf {
namespace {

const char *const kOwnGroups = "/proc/self/cgroup";

// Whether one line ends in "/" and unit.
bool lineEndsInUnit(std::string_view line, std::string_view unit)
{
    return line.size() > unit.size() && line.substr(line.size() - unit.size()) == unit &&
           line[line.size() - unit.size() - 1] == '/';
}

// /proc/self/cgroup, a few lines.  One that cannot be read leaves whether
// systemd runs velkd untold: std::system_error says why.
std::string ownGroups()
{
    std::string text;
    // Closed however the read ends, a failed allocation included.
    const UniqueFd file(::open(kOwnGroups, O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        throw std::system_error(errno, std::generic_category(), kOwnGroups);
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(file.get(), buf, sizeof buf);
        if (n < 0)
            throw std::system_error(errno, std::generic_category(), kOwnGroups);
        if (n == 0)
            return text;
        text.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

bool groupsHoldUnit(std::string_view groups, std::string_view unit)
{
    for (size_t start = 0; start < groups.size();) {
        const size_t end = std::min(groups.find('\n', start), groups.size());
        if (lineEndsInUnit(groups.substr(start, end - start), unit))
            return true;
        start = end + 1;
    }
    return false;
}

bool runningAsInstanceMethod()
{
    const char *invocation = std::getenv("INVOCATION_ID");
    if (invocation == nullptr || *invocation == '\0')
        return false;
    return groupsHoldUnit(ownGroups(), kUnit);
}

}  // namespace smf
