// Whether the unit's own files changed on disk since systemd loaded them, so
// that a start must have systemd reload first to run what they say.
#ifndef SMF_SYSTEMD_UNIT_FILES_CHANGED_H
#define SMF_SYSTEMD_UNIT_FILES_CHANGED_H

#include <string>

#include "systemd_manager.h"

namespace smf {

// The unit's NeedDaemonReload decides, unless systemd says it of every
// unit: from systemd 255 on, any change of unit files over the bus (the
// runtime link of a start or the removal of a stop included) has every unit
// report it until the next reload.  The unit's files are then looked at
// themselves: one gone, or one, or a drop-in directory of the unit's,
// changed after systemd last loaded its units.  Anything that cannot be
// read counts as changed.
bool unitFilesChanged(SystemdManager &manager, const std::string &unit);

}  // namespace smf

#endif
