// What a step of an operation came to: its result and, when there is
// something to tell the administrator, why.  The first cause is the one
// named; a later observation may be added to it.
#ifndef VELKDCTL_OUTCOME_H
#define VELKDCTL_OUTCOME_H

#include <string>
#include <string_view>
#include <utility>

#include "daemon_op.h"

struct Outcome {
    OpResult result = RESULT_OK;
    // In plain words, without "velkd: " and without a line end.  Bytes that
    // came from outside (the daemon, the service manager, paths, the
    // environment) stand as they came: the report escapes them.
    std::string why{};

    bool ok() const { return result == RESULT_OK; }

    // Adds what a later step saw to the first cause: "first; later".
    Outcome &adding(std::string_view later)
    {
        if (later.empty())
            return *this;
        if (!why.empty())
            why += "; ";
        why += later;
        return *this;
    }
};

inline Outcome succeeded()
{
    return {};
}

inline Outcome failedWith(OpResult result, std::string why)
{
    return {result, std::move(why)};
}

#endif
