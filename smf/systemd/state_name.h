// The facility's state names for what systemd reports of a unit.
#ifndef SMF_STATE_NAME_H
#define SMF_STATE_NAME_H

#include "service_manager_api.h"
#include "systemd_manager.h"

namespace smf {

// "online", "offline", "disabled", "maintenance" or "uninitialized"; null
// for a unit that does not exist.
const char *stateName(const UnitStatus &unit);

// The same as a Phase: Gone for a unit that does not exist.
Phase unitPhase(const UnitStatus &unit);

}  // namespace smf

#endif
