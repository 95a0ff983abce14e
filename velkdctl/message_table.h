// The texts each operation code shows: its progress text, printed before the
// work, and the outcome texts, printed after it with their line end.  The
// command table checks, as it compiles, that every row that prints finds its
// texts here.
#ifndef VELKDCTL_MESSAGE_TABLE_H
#define VELKDCTL_MESSAGE_TABLE_H

#include "daemon_op.h"

struct OpTexts {
    DaemonOp op;
    const char *progress;            // ends with " ... ", no line end
    const char *success = "OK\n";    // for RESULT_OK
    const char *failure = "Failed\n";  // for every other result
    // The exit status of every outcome but success, when it is not the
    // result itself (status: anything but running exits 3).
    OpResult failureExit = RESULT_OK;
};

inline constexpr OpTexts kOpTexts[] = {
    {.op = OP_CHANGE_DETECT, .progress = "Requesting a Tesmar change detection ... "},
    {.op = OP_DISABLE, .progress = "Disabling Tesmar ... "},
    {.op = OP_ENABLE, .progress = "Enabling Tesmar ... "},
    {.op = OP_IS_ENABLED, .progress = "Checking Tesmar enabled status ... ", .success = "Enabled\n",
     .failure = "Not enabled\n"},
    {.op = OP_RELOAD, .progress = "Reloading Tesmar ... "},
    {.op = OP_START, .progress = "Starting Tesmar ... "},
    {.op = OP_STATUS, .progress = "Checking Tesmar status ... ", .success = "Running\n", .failure = "Not running\n",
     .failureExit = RESULT_NOT_RUNNING},
    {.op = OP_STOP, .progress = "Stopping Tesmar ... "},
};

// Whether op has texts here.  Codes are compared, not addresses, so that the
// command table's check compiles under the sanitizers too.
constexpr bool hasTexts(DaemonOp op)
{
    for (const OpTexts &t : kOpTexts)
        if (t.op == op)
            return true;
    return false;
}

// The texts of op; nullptr for a code that prints nothing (restart, svcStart
// and svcStop of their own, and codes of no command).
constexpr const OpTexts *textsOfOp(DaemonOp op)
{
    for (const OpTexts &t : kOpTexts)
        if (t.op == op)
            return &t;
    return nullptr;
}

#endif
