// The command words and what each one does.
#ifndef VELKDCTL_COMMANDS_H
#define VELKDCTL_COMMANDS_H

#include "admin_request.h"
#include "daemon_op.h"

// The code of a command word, compared exactly; OP_NONE for any other word.
DaemonOp stringToDaemonOp(const char *word);

// The words of the row that sends the request byte ("stop", svcStop's);
// "unknown" for a byte that no row sends.
RequestWords requestWordsOf(DaemonOp byte);

// Runs the command of op and returns its result; RESULT_FAILED for a code
// that has no command.
OpResult doOp(DaemonOp op);

// Writes "Usage: velkd " and the words listed for administrators, with its
// line end, to standard error.
void writeUsage();

#endif
