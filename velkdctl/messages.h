// The one line every operation prints: a progress text before the work, the
// outcome after it.
#ifndef VELKDCTL_MESSAGES_H
#define VELKDCTL_MESSAGES_H

#include "daemon_op.h"

// Prints the progress text of op (nothing for codes without one).
void writeInitialMessage(DaemonOp op);

// Prints the outcome text for op and result, with its line end.
void writeFinalMessage(DaemonOp op, OpResult result);

// Whether the outcome text for op and result tells of success ("OK",
// "Running", "Enabled"): no reason goes with it.
bool tellsSuccess(DaemonOp op, OpResult result);

#endif
