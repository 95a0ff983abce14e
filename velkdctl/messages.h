// The one line every operation prints: a progress text before the work, the
// outcome after it.
#ifndef VELKDCTL_MESSAGES_H
#define VELKDCTL_MESSAGES_H

#include "daemon_op.h"

// Prints the progress text of op (nothing for codes without one) and flushes.
void writeInitialMessage(DaemonOp op);

// Prints the outcome text for op and result, with its line end, and flushes.
void writeFinalMessage(DaemonOp op, OpResult result);

#endif
