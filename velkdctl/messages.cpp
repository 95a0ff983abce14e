#include "messages.h"

#include <cstdio>

#include "failure_reason.h"

namespace {

const char *progressText(DaemonOp op)
{
    switch (op) {
    case OP_CHANGE_DETECT: return "Requesting a Tesmar change detection ... ";
    case OP_DISABLE: return "Disabling Tesmar ... ";
    case OP_ENABLE: return "Enabling Tesmar ... ";
    case OP_IS_ENABLED: return "Checking Tesmar enabled status ... ";
    case OP_RELOAD: return "Reloading Tesmar ... ";
    case OP_START: return "Starting Tesmar ... ";
    case OP_STATUS: return "Checking Tesmar status ... ";
    case OP_STOP: return "Stopping Tesmar ... ";
    default: return "";
    }
}

const char *const sOK = "OK\n";
const char *const sFailed = "Failed\n";

// Whether the outcome for op and result is "Failed".
bool saysFailed(DaemonOp op, OpResult result)
{
    if (result == RESULT_AUTH_FAILED)
        return true;
    if (op == OP_IS_ENABLED || op == OP_STATUS)
        return false;
    if (op == OP_STOP)
        return result != RESULT_OK && result != RESULT_NO_CONNECTION;
    return result != RESULT_OK;
}

}  // namespace

void writeInitialMessage(DaemonOp op)
{
    std::fputs(progressText(op), stdout);
    std::fflush(stdout);
}

void writeFinalMessage(DaemonOp op, OpResult result)
{
    // A refused authentication reads "Failed" whatever was asked.
    if (result == RESULT_AUTH_FAILED)
        std::fputs(sFailed, stdout);
    else if (op == OP_IS_ENABLED)
        std::fputs(result == RESULT_OK ? "Enabled\n" : "Not enabled\n", stdout);
    else if (op == OP_STATUS)
        std::fputs(result == RESULT_OK ? "Running\n" : "Not running\n", stdout);
    else if (op == OP_STOP)
        // A daemon that cannot be reached is as stopped as it gets.
        std::fputs(result == RESULT_OK || result == RESULT_NO_CONNECTION ? sOK : sFailed, stdout);
    else
        std::fputs(result == RESULT_OK ? sOK : sFailed, stdout);
    std::fflush(stdout);
    // The reason belongs to this line alone.  status reads a daemon it
    // cannot reach as plainly "Not running", exit 3: nothing more to say.
    const bool exitsFourOrFive =
        op != OP_STATUS && (result == RESULT_NO_CONNECTION || result == RESULT_AUTH_FAILED);
    // is-enabled reads "Not enabled" both for a disabled unit and for one it
    // could not read; only the second has a reason noted.
    const bool unreadable = op == OP_IS_ENABLED && result != RESULT_OK;
    if (saysFailed(op, result) || exitsFourOrFive || unreadable)
        writeFailureReason();
    else
        clearFailure();
}
