// The daemon's service instance, switched on and off through the host's
// service manager, and the instance's own state while the daemon follows.
#ifndef VELKDCTL_SERVICE_MANAGER_H
#define VELKDCTL_SERVICE_MANAGER_H

#include "daemon_status.h"
#include "daemon_op.h"
#include "deadline.h"

enum class Switch { On, Off };
enum class Lasting { ForGood, UntilReboot };

// Switches the instance on or off, for good or until the next boot:
// RESULT_OK when the service manager accepted the change, else RESULT_FAILED.
OpResult osEnabler(Switch to, Lasting lasting);

// RESULT_OK when the instance's "general" "enabled" property reads true,
// RESULT_FAILED when it reads false or cannot be read.
OpResult osDaemonIsEnabled();

// Reads the instance's state until it has followed the daemon to goal
// (online once the start job is done; neither online nor offline once the
// stop is) or the deadline passes.  A service manager that cannot be asked
// leaves nothing to wait for.  True when the instance followed.
bool osInstanceFollows(DaemonGoal goal, const Deadline &deadline);

#endif
