#include "state_name.h"

#include <cstring>

namespace smf {
namespace {

// A queued job of one of these types brings an inactive unit up.
bool startsTheUnit(const std::string &jobType)
{
    return jobType == "start" || jobType == "restart" || jobType == "reload-or-start";
}

}  // namespace

// "offline" is an instance that is switched on and waiting to run (or to
// finish stopping); once nothing is queued, an inactive unit is "disabled",
// whatever its unit file says: a temporary stop leaves the file enabled.
// A unit whose last start failed is "maintenance" until a start is queued
// again.
//   loaded, active, reloading or refreshing   online
//   loaded, activating or deactivating        offline
//   loaded, inactive or failed, start queued  offline
//   loaded, inactive, an Assert failed        maintenance
//   loaded, inactive, nothing queued          disabled
//   loaded, failed (or anything else)         maintenance
//   masked, inactive (nothing can be queued)  disabled (else as loaded)
//   error, bad-setting                        maintenance
//   stub (not loaded yet)                     uninitialized
//   not-found, inactive                       null (else as loaded)
const char *stateName(const UnitStatus &unit)
{
    const std::string &load = unit.loadState;
    // A unit whose file was removed while it ran goes on running until it
    // stops.
    if (load == "not-found" && unit.activeState == "inactive")
        return nullptr;
    // A unit masked while it runs goes on running, and may fail as any
    // other.
    if (load == "masked" && unit.activeState == "inactive")
        return "disabled";
    if (load == "stub")
        return "uninitialized";
    if (load != "loaded" && load != "masked" && load != "not-found")
        return "maintenance";
    const std::string &active = unit.activeState;
    if (active == "active" || active == "reloading" || active == "refreshing")
        return "online";
    if (active == "activating" || active == "deactivating")
        return "offline";
    if ((active == "inactive" || active == "failed") && startsTheUnit(unit.jobType))
        return "offline";
    if (active == "inactive")
        return unit.assertFailed ? "maintenance" : "disabled";
    return "maintenance";
}

Phase unitPhase(const UnitStatus &unit)
{
    static const struct {
        const char *name;
        Phase phase;
    } phases[] = {{"online", Phase::Online},
                  {"offline", Phase::Offline},
                  {"disabled", Phase::Disabled},
                  {"maintenance", Phase::Maintenance},
                  {"uninitialized", Phase::Uninitialized}};
    const char *name = stateName(unit);
    for (const auto &p : phases)
        if (name != nullptr && std::strcmp(name, p.name) == 0)
            return p.phase;
    return Phase::Gone;
}

}  // namespace smf
