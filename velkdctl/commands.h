// The command words and what each one does.
#ifndef VELKDCTL_COMMANDS_H
#define VELKDCTL_COMMANDS_H

#include <string_view>

#include "daemon_op.h"

// The code of a command word, compared exactly; OP_NONE for any other word.
DaemonOp stringToDaemonOp(const char *word);

// How reason lines name the request that sends byte ("stop": "the stop
// request", svcStop's), and what a non-zero answer to it means ("failure",
// "not running"): the words of the row that sends it; "unknown" for a byte
// that no row sends.
struct RequestWords {
    std::string_view name;
    std::string_view nonZeroMeans;
};

RequestWords requestWordsOf(DaemonOp byte);

// Runs the command of op and returns its result; RESULT_FAILED for a code
// that has no command.
OpResult doOp(DaemonOp op);

// Writes "Usage: velkd " and the words listed for administrators, with its
// line end, to standard error.
void writeUsage();

#endif
