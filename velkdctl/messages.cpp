#include "messages.h"

#include <cstdio>
#include <utility>

#include "message_table.h"

namespace {

struct OutcomeText {
    const char *text;
    bool success;
};

// The outcome for op and result, the rules in their order.
OutcomeText outcomeText(DaemonOp op, OpResult result)
{
    // A code without a progress text prints no outcome either.
    const OpTexts *texts = textsOfOp(op);
    if (texts == nullptr)
        return {"", result == RESULT_OK};
    // A refused authentication reads "Failed" whatever was asked.
    if (result == RESULT_AUTH_FAILED)
        return {"Failed\n", false};
    return result == RESULT_OK ? OutcomeText{texts->success, true} : OutcomeText{texts->failure, false};
}

}  // namespace

// Standard output is unbuffered (main): each text is one write, so the
// progress text shows while the operation runs.
void writeInitialMessage(DaemonOp op)
{
    if (const OpTexts *texts = textsOfOp(op))
        std::fputs(texts->progress, stdout);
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
    const OpTexts *texts = textsOfOp(op);
    if (result == RESULT_OK || texts == nullptr || texts->failureExit == RESULT_OK)
        return result;
    return texts->failureExit;
}

Outcome statusShown(RequestOutcome answered)
{
    if (answered.plainlyDown())
        answered.why.clear();
    return {answered.result, std::move(answered.why)};
}
