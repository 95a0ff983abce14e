// systemctl's words for each way a job can end and a unit can fail: each
// result has its own.
#include <gtest/gtest.h>

#include "unit_words.h"

namespace {

// With the job result "failed" the service result picks the reason, and an empty one leaves the
// bare sentence. The other job results have a sentence of their own and come with an empty service
// result.
struct WordsCase {
    const char *jobResult;
    const char *serviceResult;
    const char *words;
};

// Joins the two results, so that a failure names its row instead of dumping three pointers.
void PrintTo(const WordsCase &c, std::ostream *os) { *os << c.jobResult << "_" << c.serviceResult; }

class JobEnd : public ::testing::TestWithParam<WordsCase> {};

// Compares the whole sentence, unit name and final period included.
TEST_P(JobEnd, IsSaidAsSystemctlSaysIt)
{
    const WordsCase &c = GetParam();
    EXPECT_EQ(smf::jobEndedBecause(c.jobResult, c.serviceResult, "velkd.service"), c.words);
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
        // GoogleTest wants unique test names of letters, digits and underscores. "failed" with
        // "exit-code" becomes failed_exit_code, and "canceled" with an empty service result
        // becomes canceled_.
        std::string name = std::string(info.param.jobResult) + "_" + info.param.serviceResult;
        for (char &c : name)
            if (c == '-')
                c = '_';
        return name;
    });

}  // namespace
