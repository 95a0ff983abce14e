// The progress and outcome texts, byte for byte, for every code and result.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "failure_reason.h"
#include "messages.h"
#include "support/capture_stdout.h"

namespace {

struct InitialCase {
    DaemonOp op;
    const char *text;
};

class InitialMessage : public ::testing::TestWithParam<InitialCase> {};

TEST_P(InitialMessage, PrintsTheProgressTextWithoutLineEnd)
{
    EXPECT_EQ(captureStdout([] { writeInitialMessage(GetParam().op); }), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, InitialMessage,
    ::testing::Values(InitialCase{OP_CHANGE_DETECT, "Requesting a Tesmar change detection ... "},
                      InitialCase{OP_DISABLE, "Disabling Tesmar ... "},
                      InitialCase{OP_ENABLE, "Enabling Tesmar ... "},
                      InitialCase{OP_IS_ENABLED, "Checking Tesmar enabled status ... "},
                      InitialCase{OP_RELOAD, "Reloading Tesmar ... "},
                      InitialCase{OP_START, "Starting Tesmar ... "},
                      InitialCase{OP_STATUS, "Checking Tesmar status ... "},
                      InitialCase{OP_STOP, "Stopping Tesmar ... "},
                      InitialCase{OP_RESTART, ""}, InitialCase{OP_SVC_START, ""},
                      InitialCase{OP_SVC_STOP, ""}, InitialCase{static_cast<DaemonOp>(4), ""}),
    [](const auto &info) { return "Code" + std::to_string(info.param.op); });

struct FinalCase {
    DaemonOp op;
    OpResult result;
    const char *text;
};

class FinalMessage : public ::testing::TestWithParam<FinalCase> {};

TEST_P(FinalMessage, PrintsTheOutcomeWithLineEnd)
{
    EXPECT_EQ(captureStdout([] { writeFinalMessage(GetParam().op, GetParam().result); }), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, FinalMessage,
    ::testing::Values(
        // A refused authentication reads "Failed" whatever was asked.
        FinalCase{OP_STATUS, RESULT_AUTH_FAILED, "Failed\n"},
        FinalCase{OP_IS_ENABLED, RESULT_AUTH_FAILED, "Failed\n"},
        FinalCase{OP_STOP, RESULT_AUTH_FAILED, "Failed\n"},
        FinalCase{OP_IS_ENABLED, RESULT_OK, "Enabled\n"},
        FinalCase{OP_IS_ENABLED, RESULT_FAILED, "Not enabled\n"},
        FinalCase{OP_STATUS, RESULT_OK, "Running\n"},
        FinalCase{OP_STATUS, RESULT_NOT_RUNNING, "Not running\n"},
        FinalCase{OP_STATUS, RESULT_NO_CONNECTION, "Not running\n"},
        FinalCase{OP_STATUS, RESULT_FAILED, "Not running\n"},
        FinalCase{OP_STOP, RESULT_OK, "OK\n"},
        FinalCase{OP_STOP, RESULT_NO_CONNECTION, "OK\n"},
        FinalCase{OP_STOP, RESULT_FAILED, "Failed\n"},
        FinalCase{OP_START, RESULT_OK, "OK\n"},
        FinalCase{OP_START, RESULT_NOT_RUNNING, "Failed\n"},
        FinalCase{OP_RELOAD, RESULT_NO_CONNECTION, "Failed\n"},
        FinalCase{OP_CHANGE_DETECT, RESULT_FAILED, "Failed\n"},
        FinalCase{OP_ENABLE, RESULT_OK, "OK\n"}),
    [](const auto &info) {
        return "Code" + std::to_string(info.param.op) + "Result" + std::to_string(info.param.result);
    });

// The reason noted for an outcome goes to standard error after every
// "Failed" and every result that exits 4 or 5, and nowhere else; it belongs
// to its own line only.
struct ReasonCase {
    DaemonOp op;
    OpResult result;
    bool written;
};

class FailureReason : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(FailureReason, FollowsFailedAndExitFourOrFiveOnly)
{
    const ReasonCase &c = GetParam();
    noteFailure("why it failed");
    ::testing::internal::CaptureStderr();
    captureStdout([&c] { writeFinalMessage(c.op, c.result); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.written ? "velkd: why it failed\n" : "");

    // Nothing of it is left for the next line.
    ::testing::internal::CaptureStderr();
    captureStdout([] { writeFinalMessage(OP_RELOAD, RESULT_FAILED); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, FailureReason,
    ::testing::Values(ReasonCase{.op = OP_RELOAD, .result = RESULT_NO_CONNECTION, .written = true},
                      ReasonCase{.op = OP_RELOAD, .result = RESULT_AUTH_FAILED, .written = true},
                      ReasonCase{.op = OP_CHANGE_DETECT, .result = RESULT_FAILED, .written = true},
                      ReasonCase{.op = OP_START, .result = RESULT_NOT_RUNNING, .written = true},
                      ReasonCase{.op = OP_STATUS, .result = RESULT_AUTH_FAILED, .written = true},
                      ReasonCase{.op = OP_STATUS, .result = RESULT_NO_CONNECTION, .written = false},
                      ReasonCase{.op = OP_STATUS, .result = RESULT_FAILED, .written = false},
                      ReasonCase{.op = OP_STOP, .result = RESULT_OK, .written = false},
                      ReasonCase{.op = OP_START, .result = RESULT_OK, .written = false},
                      // A reason is noted for is-enabled only when the unit could
                      // not be read; a disabled one notes none.
                      ReasonCase{.op = OP_IS_ENABLED, .result = RESULT_FAILED, .written = true}),
    [](const auto &info) {
        return "Code" + std::to_string(info.param.op) + "Result" + std::to_string(info.param.result);
    });

}  // namespace
