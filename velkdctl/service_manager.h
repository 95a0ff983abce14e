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
// RESULT_OK when the service manager accepted the change, else RESULT_FAILED
// with the service manager's answer noted as the failure reason.
OpResult osEnabler(Switch to, Lasting lasting);

// RESULT_OK when the instance's "general" "enabled" property reads true,
// RESULT_FAILED when it reads false or cannot be read (then with the reason
// noted).
OpResult osDaemonIsEnabled();

// True once the change asked for last through osEnabler has failed: after
// an accepted switch on, the instance is in maintenance or disabled again
// (its start ended without running it); after a switch off until the next
// boot (a stop), it is in maintenance and was not before.  Then the service
// manager's account of it, where to read more and, after a start, that the
// enable until the next boot stays, is noted as the failure reason.  A unit that is still being
// restarted is neither.  The waits for the daemon ask it between their polls.
bool osInstanceFailed(DaemonGoal goal);

// Reads the instance's state until it has followed the daemon to goal
// (online once the start job is done; neither online nor offline once the
// stop is), it has failed, or the deadline passes.  A service manager that
// cannot be asked leaves nothing to wait for.  True when the instance
// followed.
bool osInstanceFollows(DaemonGoal goal, const Deadline &deadline);

#endif
