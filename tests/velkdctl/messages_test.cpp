// The progress and outcome texts, byte for byte, for every code and result,
// and the reason line on standard error.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "messages.h"
#include "reason_line.h"
#include "support/capture_stdout.h"

namespace {

struct InitialCase {
    DaemonOp op;
    // Empty for an operation that must print nothing at all.
    const char *text;
};

class InitialMessage : public ::testing::TestWithParam<InitialCase> {};

TEST_P(InitialMessage, PrintsTheProgressTextWithoutLineEnd)
{
    // The comparison takes in the whole captured output, so a line end added after the trailing
    // space would fail here.
    EXPECT_EQ(captureStdout([] { writeInitialMessage(GetParam().op); }), GetParam().text);
}

// The last case casts the bare number 4, to pin that such a value prints nothing. Test names come
// from the operation's number, so each operation can appear only once in this list.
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

// The outcome text, whether it tells of success (only a text that does not
// gets the reason line after it), and the exit status that goes with it.
struct FinalCase {
    DaemonOp op;
    OpResult result;
    const char *text;
    bool success;
    OpResult exitStatus;
};

class FinalMessage : public ::testing::TestWithParam<FinalCase> {};

TEST_P(FinalMessage, PrintsTheOutcomeWithLineEnd)
{
    const FinalCase &c = GetParam();
    EXPECT_EQ(captureStdout([&c] { writeFinalMessage(c.op, c.result); }), c.text);
    EXPECT_EQ(tellsSuccess(c.op, c.result), c.success);
    EXPECT_EQ(exitStatusOf(c.op, c.result), c.exitStatus);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, FinalMessage,
    ::testing::Values(
        // A refused authentication reads "Failed" whatever was asked.
        FinalCase{OP_STATUS, RESULT_AUTH_FAILED, "Failed\n", false, RESULT_NOT_RUNNING},
        FinalCase{OP_IS_ENABLED, RESULT_AUTH_FAILED, "Failed\n", false, RESULT_AUTH_FAILED},
        FinalCase{OP_STOP, RESULT_AUTH_FAILED, "Failed\n", false, RESULT_AUTH_FAILED},
        FinalCase{OP_IS_ENABLED, RESULT_OK, "Enabled\n", true, RESULT_OK},
        FinalCase{OP_IS_ENABLED, RESULT_FAILED, "Not enabled\n", false, RESULT_FAILED},
        FinalCase{OP_STATUS, RESULT_OK, "Running\n", true, RESULT_OK},
        FinalCase{OP_STATUS, RESULT_NOT_RUNNING, "Not running\n", false, RESULT_NOT_RUNNING},
        FinalCase{OP_STATUS, RESULT_NO_CONNECTION, "Not running\n", false, RESULT_NOT_RUNNING},
        FinalCase{OP_STATUS, RESULT_FAILED, "Not running\n", false, RESULT_NOT_RUNNING},
        FinalCase{OP_STOP, RESULT_OK, "OK\n", true, RESULT_OK},
        // A stop's result is never "no connection" (a daemon that cannot be
        // reached is stopped): it reads as any other failure.
        FinalCase{OP_STOP, RESULT_NO_CONNECTION, "Failed\n", false, RESULT_NO_CONNECTION},
        FinalCase{OP_STOP, RESULT_FAILED, "Failed\n", false, RESULT_FAILED},
        FinalCase{OP_START, RESULT_OK, "OK\n", true, RESULT_OK},
        FinalCase{OP_START, RESULT_NOT_RUNNING, "Failed\n", false, RESULT_NOT_RUNNING},
        FinalCase{OP_RELOAD, RESULT_NO_CONNECTION, "Failed\n", false, RESULT_NO_CONNECTION},
        FinalCase{OP_CHANGE_DETECT, RESULT_FAILED, "Failed\n", false, RESULT_FAILED},
        FinalCase{OP_ENABLE, RESULT_OK, "OK\n", true, RESULT_OK},
        // restart prints nothing of its own: its two rows print their lines.
        FinalCase{OP_RESTART, RESULT_OK, "", true, RESULT_OK},
        FinalCase{OP_RESTART, RESULT_NOT_RUNNING, "", false, RESULT_NOT_RUNNING}),
    [](const auto &info) {
        return "Code" + std::to_string(info.param.op) + "Result" + std::to_string(info.param.result);
    });

// Returns what writeReasonLine puts on standard error. The capture must start before the call and
// be collected after it, because GoogleTest allows only one standard error capture at a time.
std::string reasonLine(std::string_view why)
{
    ::testing::internal::CaptureStderr();
    writeReasonLine(why);
    return ::testing::internal::GetCapturedStderr();
}

// Text from outside reaches the terminal as one line of printable bytes, of
// a bounded length.
struct ReasonCase {
    const char *name;
    // A std::string rather than a C string, so that a case can carry a NUL byte inside its text.
    std::string why;
    std::string line;
};

// Keeps GoogleTest from printing the whole case, which may hold 100000 characters or raw control
// bytes.
void PrintTo(const ReasonCase &c, std::ostream *os) { *os << c.name; }

class ReasonLine : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(ReasonLine, IsOneEscapedLine)
{
    EXPECT_EQ(reasonLine(GetParam().why), GetParam().line);
}

using namespace std::string_literals;

// A byte outside printable ASCII becomes a backslash, an x and two hex digits. The backslash
// itself is escaped too, so text from outside cannot imitate an escape: the four bytes of
// DeleteAndBackslash become ten characters. kReasonLimit counts characters after escaping, without
// the "velkd: " prefix or the " [cut]" mark. In CutBeforeAnEscape two places remain but the escape
// needs four, so it is dropped whole with all that follows. A text of exactly the limit gets no
// mark. NulAndHighBytes needs the s suffix, as a plain literal would end at its NUL.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReasonLine,
    ::testing::Values(
        ReasonCase{"Plain", "the daemon greeted busy", "velkd: the daemon greeted busy\n"},
        ReasonCase{"LineEnd", "Access denied\nvelkd: all is well", "velkd: Access denied\\x0avelkd: all is well\n"},
        ReasonCase{"Escape", "\x1b[2J\rcleared", "velkd: \\x1b[2J\\x0dcleared\n"},
        ReasonCase{"DeleteAndBackslash", "a\x7f\\b", "velkd: a\\x7f\\x5cb\n"},
        ReasonCase{"NulAndHighBytes", "x\0\xc3\xa9"s, "velkd: x\\x00\\xc3\\xa9\n"},
        ReasonCase{"Cut", std::string(100000, 'm'), "velkd: " + std::string(kReasonLimit, 'm') + " [cut]\n"},
        // An escape is never split at the cut.
        ReasonCase{"CutBeforeAnEscape", std::string(kReasonLimit - 2, 'm') + "\x01" + "rest",
                   "velkd: " + std::string(kReasonLimit - 2, 'm') + " [cut]\n"},
        ReasonCase{"ExactlyAtTheLimit", std::string(kReasonLimit, 'm'), "velkd: " + std::string(kReasonLimit, 'm') + "\n"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
