#include "messages.h"

#include <cstdio>
#include <utility>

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

struct OutcomeText {
    const char *text;
    bool success;
};

const OutcomeText sOK{"OK\n", true};
const OutcomeText sFailed{"Failed\n", false};

// The outcome for op and result, the rules in their order.
OutcomeText outcomeText(DaemonOp op, OpResult result)
{
    // A code without a progress text prints no outcome either.
    if (*progressText(op) == '\0')
        return {"", result == RESULT_OK};
    // A refused authentication reads "Failed" whatever was asked.
    if (result == RESULT_AUTH_FAILED)
        return sFailed;
    if (op == OP_IS_ENABLED)
        return result == RESULT_OK ? OutcomeText{"Enabled\n", true} : OutcomeText{"Not enabled\n", false};
    if (op == OP_STATUS)
        return result == RESULT_OK ? OutcomeText{"Running\n", true} : OutcomeText{"Not running\n", false};
    return result == RESULT_OK ? sOK : sFailed;
}

}  // namespace

// Standard output is unbuffered (main): each text is one write, so the
// progress text shows while the operation runs.
void writeInitialMessage(DaemonOp op)
{
    std::fputs(progressText(op), stdout);
}

void writeFinalMessage(DaemonOp op, OpResult result)
{
    std::fputs(outcomeText(op, result).text, stdout);
}

bool tellsSuccess(DaemonOp op, OpResult result)
{
    return outcomeText(op, result).success;
}

OpResult exitStatusOf(DaemonOp op, OpResult result)
{
    if (op == OP_STATUS)
        return result == RESULT_OK ? RESULT_OK : RESULT_NOT_RUNNING;
    return result;
}

Outcome statusShown(RequestOutcome answered)
{
    if (answered.plainlyDown())
        answered.why.clear();
    return {answered.result, std::move(answered.why)};
}
