// systemctl's words for each way a job can end and a unit can fail: each
// result has its own.
#include <gtest/gtest.h>

#include "unit_words.h"

namespace {

struct WordsCase {
    const char *jobResult;
    const char *serviceResult;
    const char *words;
};

void PrintTo(const WordsCase &c, std::ostream *os) { *os << c.jobResult << "_" << c.serviceResult; }

class JobEnd : public ::testing::TestWithParam<WordsCase> {};

TEST_P(JobEnd, IsSaidAsSystemctlSaysIt)
{
    const WordsCase &c = GetParam();
    EXPECT_EQ(smf::jobFailedBecause(smf::jobResultOf(c.jobResult), c.serviceResult, "velkd.service"), c.words);
}

INSTANTIATE_TEST_SUITE_P(
    Results, JobEnd,
    ::testing::Values(
        WordsCase{"failed", "exit-code", "Job for velkd.service failed because the control process exited with error code."},
        WordsCase{"failed", "signal", "Job for velkd.service failed because a fatal signal was delivered to the control process."},
        WordsCase{"failed", "core-dump",
                  "Job for velkd.service failed because a fatal signal was delivered causing the control process to dump core."},
        WordsCase{"failed", "timeout", "Job for velkd.service failed because a timeout was exceeded."},
        WordsCase{"failed", "start-limit-hit", "Job for velkd.service failed because it was restarted too often."},
        WordsCase{"failed", "oom-kill",
                  "Job for velkd.service failed because the control process was killed by the out-of-memory killer."},
        WordsCase{"failed", "", "Job for velkd.service failed."},
        WordsCase{"canceled", "", "Job for velkd.service canceled."},
        WordsCase{"timeout", "", "Job for velkd.service timed out."},
        WordsCase{"dependency", "", "A dependency job for velkd.service failed."},
        WordsCase{"assert", "", "Assertion failed on job for velkd.service."}),
    [](const auto &info) {
        std::string name = std::string(info.param.jobResult) + "_" + info.param.serviceResult;
        for (char &c : name)
            if (c == '-')
                c = '_';
        return name;
    });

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
