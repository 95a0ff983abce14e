// The command words and the operation each one runs.
#ifndef VELKDCTL_COMMANDS_H
#define VELKDCTL_COMMANDS_H

#include "daemon_op.h"

// The code of a command word, compared exactly; OP_NONE for any other word.
DaemonOp stringToDaemonOp(const char *word);

// Runs the operation of op and returns its result; RESULT_FAILED for a code
// that has no operation.
OpResult doOp(DaemonOp op);

#endif
