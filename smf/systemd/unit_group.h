// Whether a process's control groups, as /proc/self/cgroup lists them, put
// it in a unit's own group.
#ifndef SMF_SYSTEMD_UNIT_GROUP_H
#define SMF_SYSTEMD_UNIT_GROUP_H

#include <string_view>

namespace smf {

// True when a line of groups ("0::/system.slice/velkd.service", or a named
// hierarchy's "1:name=systemd:/system.slice/velkd.service") ends in the
// path component unit: a unit whose name merely ends in unit's
// ("/system.slice/xvelkd.service") is another unit.
bool groupsHoldUnit(std::string_view groups, std::string_view unit);

}  // namespace smf

#endif
