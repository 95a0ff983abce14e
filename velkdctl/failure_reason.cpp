/*
 * Keeps the latest failure reason noted until it is written to standard error or cleared.
 */
#include "failure_reason.h"

#include <cstdio>
#include <utility>

namespace {

std::string sFailureReason;

}  // namespace

void noteFailure(std::string why)
{
    sFailureReason = std::move(why);
}

// The reference is to the live string: once the reason is written, it reads empty.
const std::string &failureReason()
{
    return sFailureReason;
}

void writeFailureReason()
{
    if (sFailureReason.empty())
        return;
    std::fprintf(stderr, "velkd: %s\n", sFailureReason.c_str());
    std::fflush(stderr);
    sFailureReason.clear();
}

void clearFailure()
{
    sFailureReason.clear();
}
