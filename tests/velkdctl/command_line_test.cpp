// The command line as a user meets it: the built velkd, its exact output on
// both streams and its exit status.
#include <gtest/gtest.h>

#include "support/run_process.h"

namespace {

// Compared byte for byte, final newline included. It leaves out svcStart and svcStop, although the
// command table maps both.
const char *const kUsage =
    "Usage: velkd change-detect | disable | enable | is-enabled | reload | restart | start | status | stop\n";

// The words are the arguments after the program name; err is the whole of standard error, not a
// pattern.
struct UsageCase {
    const char *name;
    std::vector<std::string> words;
    std::string err;
};

void PrintTo(const UsageCase &c, std::ostream *os) { *os << c.name; }

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, PrintUsageOnStandardErrorAndExitTwo)
{
    const UsageCase &c = GetParam();
    ProcessResult r = runVelkd(c.words);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
}

// Any count of words but one gives the usage text alone, even if the first word is valid, as in
// "status now". A single unknown word is first quoted back unchanged: case, blanks and prefixes
// are not forgiven, and "%s%n" must come out literally, never be used as a format.
INSTANTIATE_TEST_SUITE_P(
    Words, UsageErrors,
    ::testing::Values(
        UsageCase{"NoWord", {}, kUsage},
        UsageCase{"TwoWords", {"status", "now"}, kUsage},
        UsageCase{"TwoUnknownWords", {"nonsense", "words"}, kUsage},
        UsageCase{"WrongCase", {"Status"}, std::string("Invalid argument 'Status'\n") + kUsage},
        UsageCase{"EmptyWord", {""}, std::string("Invalid argument ''\n") + kUsage},
        UsageCase{"RetiredCode", {"4"}, std::string("Invalid argument '4'\n") + kUsage},
        UsageCase{"Prefix", {"stat"}, std::string("Invalid argument 'stat'\n") + kUsage},
        UsageCase{"TrailingBlank", {"status "}, std::string("Invalid argument 'status '\n") + kUsage},
        UsageCase{"Percent", {"%s%n"}, std::string("Invalid argument '%s%n'\n") + kUsage}),
    [](const auto &info) { return info.param.name; });

}  // namespace
