// The facility's state names for the unit states the systemd tests cannot
// hold still long enough to read: a start or a stop under way, a start job
// waiting in the queue, a failed Assert that systemd has not forgotten yet.
#include <gtest/gtest.h>

#include "state_name.h"

namespace {

struct StateCase {
    const char *name;
    smf::UnitStatus unit;
    const char *expected;
};

void PrintTo(const StateCase &c, std::ostream *os) { *os << c.name; }

class StateName : public ::testing::TestWithParam<StateCase> {};

TEST_P(StateName, NamesWhatTheInstanceIsDoing)
{
    const StateCase &c = GetParam();
    const char *name = smf::stateName(c.unit);
    EXPECT_STREQ(name, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Units, StateName,
    ::testing::Values(
        StateCase{"Reloading", {"loaded", "reloading", ""}, "online"},
        StateCase{"Starting", {"loaded", "activating", "start"}, "offline"},
        StateCase{"Stopping", {"loaded", "deactivating", "stop"}, "offline"},
        StateCase{"StartQueued", {"loaded", "inactive", "start"}, "offline"},
        StateCase{"StopQueued", {"loaded", "inactive", "stop"}, "disabled"},
        // A temporary stop of an instance enabled for good.
        StateCase{"StoppedButEnabled", {"loaded", "inactive", ""}, "disabled"},
        StateCase{"Failed", {"loaded", "failed", ""}, "maintenance"},
        // A start queued again after a failure: on its way up.
        StateCase{"FailedWithStartQueued", {"loaded", "failed", "start"}, "offline"},
        StateCase{"StopOfAFailedUnit", {"loaded", "failed", "stop"}, "maintenance"},
        // A start job that failed one of the unit's Assert settings.
        StateCase{"AssertFailed", {"loaded", "inactive", "", true}, "maintenance"},
        StateCase{"AssertFailedStartQueued", {"loaded", "inactive", "start", true}, "offline"},
        StateCase{"NotFound", {"not-found", "inactive", ""}, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
