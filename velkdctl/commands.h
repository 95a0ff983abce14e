// The command words and what each one does.
#ifndef VELKDCTL_COMMANDS_H
#define VELKDCTL_COMMANDS_H

#include "daemon_op.h"

// The code of a command word, compared exactly; OP_NONE for any other word.
DaemonOp stringToDaemonOp(const char *word);

// Runs the command of op and returns its result; RESULT_FAILED for a code
// that has no command.
OpResult doOp(DaemonOp op);

// Writes "Usage: velkd " and the words listed for administrators, with its
// line end, to standard error.
void writeUsage();

#endif
