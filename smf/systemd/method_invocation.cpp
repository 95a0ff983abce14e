// Whether velkd runs as a method of the daemon's unit: systemd gives every
// process it starts for a unit an INVOCATION_ID and runs it in the unit's
// own control group, which a process started by hand is not in (only root
// could move it there, and nothing does).
#include <cstdlib>
#include <fstream>
#include <string>

#include "manager_connection.h"

namespace smf {
namespace {

const char *const kUnit = VELK_SYSTEMD_UNIT;

// Whether a line of /proc/self/cgroup ("0::/system.slice/velkd.service", or
// a named hierarchy's "1:name=systemd:/...") puts the process in the unit's
// own group.
bool inUnitGroup(const std::string &line)
{
    const std::string tail = std::string("/") + kUnit;
    return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool runningAsInstanceMethod()
{
    const char *invocation = std::getenv("INVOCATION_ID");
    if (invocation == nullptr || *invocation == '\0')
        return false;
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line))
        if (inUnitGroup(line))
            return true;
    return false;
}

}  // namespace smf
