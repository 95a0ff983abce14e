// systemctl's words for each way a job can end and a unit can fail, checked
// against the installed systemctl's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "unit_words.h"

namespace {

// systemctl's own words: the text of systemctl and of the shared code it
// runs, where its messages for a job's end stand as format strings ("Job
// for %s canceled.").  Empty when no systemctl is installed.
const std::string &systemctlText()
{
    static const std::string text = [] {
        std::vector<std::filesystem::path> files{"/usr/bin/systemctl", "/bin/systemctl"};
        for (const char *dir : {"/usr/lib/systemd", "/lib/systemd", "/usr/lib/x86_64-linux-gnu/systemd",
                                "/usr/lib/aarch64-linux-gnu/systemd"}) {
            std::error_code ec;
            for (const auto &entry : std::filesystem::directory_iterator(dir, ec))
                if (entry.path().filename().string().starts_with("libsystemd-shared"))
                    files.push_back(entry.path());
        }
        std::string all;
        for (const auto &file : files) {
            std::ifstream in(file, std::ios::binary);
            all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return all;
    }();
    return text;
}

bool saidBySystemctl(const std::string &words)
{
    return systemctlText().find(words) != std::string::npos;
}

class JobEndWords : public ::testing::TestWithParam<const char *> {};

// A job result with words of its own is said in systemctl's words.
TEST_P(JobEndWords, AreSystemctls)
{
    if (systemctlText().empty())
        GTEST_SKIP() << "needs systemctl";
    const std::optional<std::string> words = smf::jobEndedBecause(smf::jobResultOf(GetParam()), "%s");
    ASSERT_TRUE(words);
    EXPECT_TRUE(saidBySystemctl(*words)) << *words;
}

INSTANTIATE_TEST_SUITE_P(Results, JobEndWords,
                         ::testing::Values("canceled", "timeout", "dependency", "assert", "unsupported", "collected",
                                           "once"));

class FailureWords : public ::testing::TestWithParam<const char *> {};

// A failed job is said as systemctl says it, with its explanation of the
// service's result.
TEST_P(FailureWords, AreSystemctls)
{
    if (systemctlText().empty())
        GTEST_SKIP() << "needs systemctl";
    const std::string because = smf::failedBecause(GetParam());
    ASSERT_TRUE(because.starts_with(" because ")) << because;
    EXPECT_TRUE(saidBySystemctl(because.substr(9))) << because;
    EXPECT_TRUE(saidBySystemctl("Job for %s failed because %s."));
    EXPECT_EQ(smf::jobFailedBecause(smf::jobResultOf("failed"), GetParam(), "velkd.service"),
              "Job for velkd.service failed" + because + ".");
}

INSTANTIATE_TEST_SUITE_P(Results, FailureWords,
                         ::testing::Values("exit-code", "signal", "core-dump", "timeout", "start-limit-hit", "resources",
                                           "oom-kill", "protocol", "watchdog"),
                         [](const auto &info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

// A result without words of its own says no more than that the job failed.
TEST(FailureWords, WithoutExplanationAreSystemctls)
{
    if (systemctlText().empty())
        GTEST_SKIP() << "needs systemctl";
    EXPECT_TRUE(saidBySystemctl("Job for %s failed."));
    EXPECT_EQ(smf::jobFailedBecause(smf::jobResultOf("failed"), "", "velkd.service"), "Job for velkd.service failed.");
    EXPECT_EQ(smf::jobEndedBecause(smf::jobResultOf("done"), "velkd.service"), std::nullopt);
}

// What a unit left down by a start, or left by a stop, is said to be: only
// what was seen.
struct LeftCase {
    const char *name;
    smf::UnitStatus unit;
    bool stop;
    smf::StartEnd end;
    const char *words;
};

void PrintTo(const LeftCase &c, std::ostream *os) { *os << c.name; }

class UnitLeft : public ::testing::TestWithParam<LeftCase> {};

TEST_P(UnitLeft, SaysWhatWasSeen)
{
    const LeftCase &c = GetParam();
    EXPECT_EQ(c.stop ? smf::stopEndedBecause(c.unit, "velkd.service")
                     : smf::notRunningBecause(c.unit, "velkd.service", c.end),
              c.words);
}

const smf::UnitStatus kDead{.loadState = "loaded", .activeState = "inactive", .subState = "dead"};
const smf::UnitStatus kFailedByExit{
    .loadState = "loaded", .activeState = "failed", .subState = "failed", .result = "exit-code"};

INSTANTIATE_TEST_SUITE_P(
    States, UnitLeft,
    ::testing::Values(
        LeftCase{"StartEndNotSeen", kDead, false, smf::StartEnd::Unseen,
                 "The end of the start job for velkd.service was not seen; velkd.service is inactive (dead)."},
        LeftCase{"StartDone", kDead, false, smf::StartEnd::Done,
                 "The start job for velkd.service is done; velkd.service is inactive (dead)."},
        LeftCase{"ConditionFailed", kDead, false, smf::StartEnd::ConditionFailed,
                 "A Condition of velkd.service failed, and its start job skipped it."},
        LeftCase{"DownWithNoJobInView", kDead, false, smf::StartEnd::NotFollowed, "velkd.service is inactive (dead)."},
        LeftCase{"StartFailed", kFailedByExit, false, smf::StartEnd::Done,
                 "Job for velkd.service failed because the control process exited with error code."},
        // A stop is not worded as the failed start systemctl speaks of.
        LeftCase{"StopLeftItFailed", kFailedByExit, true, smf::StartEnd::NotFollowed,
                 "Stopping velkd.service left it failed because the control process exited with error code."},
        LeftCase{"StopLeftItRunning",
                 {.loadState = "loaded", .activeState = "active", .subState = "running"}, true,
                 smf::StartEnd::NotFollowed,
                 "The stop job for velkd.service ended; velkd.service is active (running)."}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// systemd's words for a job's end, read as the enum the tool decides on: a
// word systemd adds later is a failure until it is given a row.
struct ResultCase {
    const char *word;
    smf::JobEnd end;
};

void PrintTo(const ResultCase &c, std::ostream *os) { *os << c.word; }

class JobResultWord : public ::testing::TestWithParam<ResultCase> {};

TEST_P(JobResultWord, IsReadAsItsEnd)
{
    const ResultCase &c = GetParam();
    const smf::JobResult result = smf::jobResultOf(c.word);
    EXPECT_EQ(result.end, c.end);
    EXPECT_EQ(result.word, c.word);
}

INSTANTIATE_TEST_SUITE_P(Words, JobResultWord,
                         ::testing::Values(ResultCase{"done", smf::JobEnd::Done},
                                           ResultCase{"failed", smf::JobEnd::Failed},
                                           ResultCase{"canceled", smf::JobEnd::Canceled},
                                           ResultCase{"timeout", smf::JobEnd::Timeout},
                                           ResultCase{"dependency", smf::JobEnd::Dependency},
                                           ResultCase{"assert", smf::JobEnd::Assert},
                                           ResultCase{"unsupported", smf::JobEnd::Failed},
                                           ResultCase{"frozen", smf::JobEnd::Failed}),
                         [](const auto &info) { return std::string(info.param.word); });

// A unit that systemd restarts is known by its sub-state, the queued one of
// systemd 254 and later included.
TEST(UnitState, RestartingIsReadFromTheSubState)
{
    smf::UnitState state;
    for (const char *sub : {"auto-restart", "auto-restart-queued"}) {
        state.subState = sub;
        EXPECT_TRUE(state.restarting()) << sub;
    }
    for (const char *sub : {"running", "dead", "failed", "start"}) {
        state.subState = sub;
        EXPECT_FALSE(state.restarting()) << sub;
    }
}

}  // namespace
