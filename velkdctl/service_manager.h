// The daemon's service instance, switched on and off through the host's
// service manager, and the instance's own state while the daemon follows.
#ifndef VELKDCTL_SERVICE_MANAGER_H
#define VELKDCTL_SERVICE_MANAGER_H

#include <optional>
#include <string>

#include "daemon_status.h"
#include "deadline.h"
#include "outcome.h"

enum class Switch { On, Off };
enum class Lasting { ForGood, UntilReboot };

// What a switch left for the wait that follows it to know.
struct SwitchState {
    bool startQueued = false;            // a switch on was accepted
    bool failedBeforeSwitchOff = false;  // the instance was in maintenance before a stop
};

// Switches the instance on or off, for good or until the next boot: OK when
// the service manager accepted the change, else RESULT_FAILED with its
// answer.
Outcome osEnabler(Switch to, Lasting lasting, SwitchState &state);

// OK when the instance's "general" "enabled" property reads true,
// RESULT_FAILED when it reads false (nothing to say) or cannot be read
// (with why).
Outcome osDaemonIsEnabled();

// Why the change asked for has failed, in the service manager's words and
// with where to read more, or nothing: after an accepted switch on, the
// instance is in maintenance or disabled again (its start ended without
// running it); after a switch off until the next boot (a stop), it is in
// maintenance and was not before.  A unit that is still being restarted is
// neither.  The waits for the daemon ask it between their looks.
std::optional<std::string> osInstanceFailed(DaemonGoal goal, const SwitchState &state);

// Reads the instance's state until it has followed the daemon to goal
// (online once the start job is done; neither online nor offline once the
// stop is), it has failed, or the deadline passes.  A service manager that
// cannot be asked leaves nothing to wait for.
Outcome osInstanceFollows(DaemonGoal goal, const Deadline &deadline, const SwitchState &state, OpResult missed);

#endif
