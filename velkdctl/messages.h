// What every operation shows: a progress text before the work, the outcome
// after it, and the exit status that goes with the outcome.
#ifndef VELKDCTL_MESSAGES_H
#define VELKDCTL_MESSAGES_H

#include "admin_request.h"
#include "daemon_op.h"
#include "outcome.h"

// Prints the progress text of op (nothing for codes without one).
void writeInitialMessage(DaemonOp op);

// Prints the outcome text for op and result, with its line end; nothing for
// codes without a progress text.
void writeFinalMessage(DaemonOp op, OpResult result);

// Whether the outcome text for op and result tells of success ("OK",
// "Running", "Enabled"): no reason goes with it.
bool tellsSuccess(DaemonOp op, OpResult result);

// The exit status for op's outcome result: status exits 0 running and 3 for
// anything else, every other code with its result.
OpResult exitStatusOf(DaemonOp op, OpResult result);

// What status shows of its request: the daemon's answer, and why only when
// the daemon's state is not plainly known (nothing answering its UDP port,
// or its answer as not running, is plainly down).
Outcome statusShown(RequestOutcome answered);

#endif
