// Whether velkd runs as a method of the daemon's unit: systemd gives every
// process it starts for a unit an INVOCATION_ID and runs it in the unit's
// own control group, which a process started by hand is not in (only root
// could move it there, and nothing does).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "manager_connection.h"

namespace smf {
namespace {

const char *const kUnit = VELK_SYSTEMD_UNIT;

// Whether a line of /proc/self/cgroup ("0::/system.slice/velkd.service", or
// a named hierarchy's "1:name=systemd:/...") puts the process in the unit's
// own group.
bool inUnitGroup(std::string_view line)
{
    const std::string tail = std::string("/") + kUnit;
    return line.size() >= tail.size() && line.substr(line.size() - tail.size()) == tail;
}

// A descriptor closed however the read ends, a failed allocation included.
struct OpenFile {
    explicit OpenFile(int opened) : fd(opened) {}
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;

    const int fd;
};

// /proc/self/cgroup, a few lines; "" when it cannot be read.
std::string ownGroups()
{
    std::string text;
    const OpenFile file(::open("/proc/self/cgroup", O_RDONLY | O_CLOEXEC));
    if (file.fd < 0)
        return text;
    char buf[4096];
    for (ssize_t n; (n = ::read(file.fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

}  // namespace

bool runningAsInstanceMethod()
{
    const char *invocation = std::getenv("INVOCATION_ID");
    if (invocation == nullptr || *invocation == '\0')
        return false;
    const std::string groups = ownGroups();
    for (size_t start = 0; start < groups.size();) {
        const size_t end = std::min(groups.find('\n', start), groups.size());
        if (inUnitGroup(std::string_view(groups).substr(start, end - start)))
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace smf
