// The command table: which words name an operation.
#include <gtest/gtest.h>

#include <utility>

#include "commands.h"

namespace {

TEST(CommandTable, MapsEveryWordAndNothingElse)
{
    // The last four entries are near misses that must give OP_NONE: the match is exact, so a
    // change of case, an empty word or a trailing newline is enough to fail it.
    const std::pair<const char *, DaemonOp> words[] = {
        {"change-detect", OP_CHANGE_DETECT}, {"disable", OP_DISABLE}, {"enable", OP_ENABLE},
        {"is-enabled", OP_IS_ENABLED},       {"reload", OP_RELOAD},   {"restart", OP_RESTART},
        {"start", OP_START},                 {"status", OP_STATUS},   {"stop", OP_STOP},
        {"svcStart", OP_SVC_START},          {"svcStop", OP_SVC_STOP}, {"svcstart", OP_NONE},
        {"STOP", OP_NONE},                   {"", OP_NONE},           {"status\n", OP_NONE}};
    // A mismatch does not stop the loop, so one run reports every wrong word.
    for (const auto &[word, op] : words)
        EXPECT_EQ(stringToDaemonOp(word), op) << word;
}

}  // namespace
