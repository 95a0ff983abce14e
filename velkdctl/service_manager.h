// The daemon's service instance, switched on and off through the host's
// service manager, and the instance's own state while the daemon follows.
#ifndef VELKDCTL_SERVICE_MANAGER_H
#define VELKDCTL_SERVICE_MANAGER_H

#include <chrono>
#include <optional>
#include <string>

#include "daemon_status.h"
#include "deadline.h"
#include "outcome.h"
#include "service_manager_api.h"

enum class Switch { On, Off };
enum class Lasting { ForGood, UntilReboot };

// What a switch left for the wait that follows it: the change the service
// manager accepted, which owns its job.
struct SwitchState {
    std::optional<smf::ServiceChange> change;
    bool noSuchUnit = false;  // it refused: the unit is missing or masked

    bool accepted() const { return change.has_value(); }
};

// Switches the instance on or off, for good or until the next boot: OK when
// the service manager accepted the change, else RESULT_FAILED with its
// answer.  Each call into the service manager waits at most timeout.
Outcome osEnabler(Switch to, Lasting lasting, SwitchState &state, std::chrono::milliseconds timeout);

// OK when the instance is enabled for good, RESULT_FAILED when it is not
// (nothing to say) or that cannot be read (with why).
Outcome osDaemonIsEnabled(std::chrono::milliseconds timeout);

// Follows the job of the change osEnabler had accepted until it ends, at
// most until the deadline, as systemctl does: OK when it ended and left the
// instance where goal says (running for Up; neither running nor on its way,
// and not failed by this stop, for Down; a unit gone meanwhile is down).
// Otherwise missed, with the service manager's words for it, or the state
// it is still in when the deadline passes.  A state that cannot be read is
// read again within the deadline, in the rhythm of the waits for the daemon
// (pollPause), and so is the state of a unit that systemd restarts.
Outcome osFollowChange(DaemonGoal goal, const Deadline &deadline, SwitchState &state, OpResult missed,
                       std::chrono::milliseconds timeout);

// Why the instance has failed since the change, in the service manager's
// words, or nothing: the waits for the daemon that follow the job ask it
// between their looks, each look bounded by timeout.
std::optional<std::string> osInstanceFailed(DaemonGoal goal, SwitchState &state, std::chrono::milliseconds timeout);

// How long a stop through the service manager may last by the instance's
// own stop timeouts; atLeast when they cannot be read.
std::chrono::milliseconds osStopBound(SwitchState &state, std::chrono::milliseconds atLeast,
                                      std::chrono::milliseconds timeout);

// Whether velkd runs as a method of the daemon's instance, started by the
// service manager for it; nothing when that cannot be told, why then says
// so.
std::optional<bool> osRunningAsMethod(std::string &why);

#endif
