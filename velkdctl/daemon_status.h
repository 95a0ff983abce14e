// The tool's side of a daemon request: its line of output, the status it
// reads, and the waits for the daemon to come up or go down.
#ifndef VELKDCTL_DAEMON_STATUS_H
#define VELKDCTL_DAEMON_STATUS_H

#include <functional>

#include "daemon_op.h"
#include "deadline.h"

// Whether a request prints its line: the progress text once the connection
// has been tried, the outcome once it is closed.
enum class Messages { Shown, Quiet };

// One whole request (admin_request.h).
OpResult daemonRequest(DaemonOp op, Messages messages);

// RESULT_OK when the daemon answers status as running, else RESULT_NOT_RUNNING.
OpResult daemonStatus(Messages messages);

// What a wait waits for.  The daemon is up only when it answers as running;
// it is down only when it cannot be reached or answers as not running: a
// daemon whose admin port takes the connection and then greets busy, says
// nothing or refuses the token is still there.
enum class DaemonGoal { Up, Down };

// Polls the status quietly, once at once and then after each one-second
// pause, until the daemon reaches goal.  No request starts after the
// deadline; keepWaiting, asked before each pause, may end the wait early.
// True when the goal was reached.
bool daemonWaitStatus(DaemonGoal goal, const Deadline &deadline, const std::function<bool()> &keepWaiting = {});

#endif
