// The tool's side of a daemon request: what a status request saw, and the
// waits for the daemon to come up or go down.
#ifndef VELKDCTL_DAEMON_STATUS_H
#define VELKDCTL_DAEMON_STATUS_H

#include <functional>
#include <string>

#include "admin_request.h"
#include "daemon_op.h"
#include "deadline.h"

// What one quiet status request saw of the daemon.
enum class DaemonSeen {
    Running,     // it answered the status request with 0
    NotRunning,  // it answered with any other byte
    Present,     // its admin port took the connection (or its UDP port
                 // replied) and the request got no answer: busy, silent,
                 // the token refused, its owner unknown
    Down,        // nothing took the port query or the connection
    OwnFailure,  // velkd itself could not ask: nothing is known
};

struct DaemonLook {
    DaemonSeen seen;
    std::string why;  // empty when running
};

// One quiet status request.
DaemonLook lookAtDaemon();

// What a request's outcome says of the daemon, read as a status.
DaemonSeen seenIn(const RequestOutcome &outcome);

// What a wait waits for.  The daemon is up only when it answers as running;
// it is down only when it cannot be reached or answers as not running.  A
// daemon that takes the connection and then greets busy, says nothing or
// refuses the token is still there; a failure of velkd's own is neither.
enum class DaemonGoal { Up, Down };

enum class WaitEnd {
    Reached,
    TimedOut,    // the deadline passed first
    OwnFailure,  // velkd could not look: waiting longer would only repeat it
    Stopped,     // keepWaiting said no
};

// Polls the status quietly, once at once and then after each one-second
// pause, until the daemon reaches goal.  No request starts after the
// deadline; keepWaiting, asked before each pause, may end the wait early.
// A wait that ends TimedOut or OwnFailure notes why (failure_reason.h).
WaitEnd daemonWaitStatus(DaemonGoal goal, const Deadline &deadline, const std::function<bool()> &keepWaiting = {});

#endif
