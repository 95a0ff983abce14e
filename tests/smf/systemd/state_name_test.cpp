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
        StateCase{"Reloading", {.loadState = "loaded", .activeState = "reloading", .jobType = ""}, "online"},
        StateCase{"Starting", {.loadState = "loaded", .activeState = "activating", .jobType = "start"}, "offline"},
        StateCase{"Stopping", {.loadState = "loaded", .activeState = "deactivating", .jobType = "stop"}, "offline"},
        StateCase{"StartQueued", {.loadState = "loaded", .activeState = "inactive", .jobType = "start"}, "offline"},
        // A restart queued for an inactive unit brings it up.
        StateCase{"RestartQueued", {.loadState = "loaded", .activeState = "inactive", .jobType = "restart"}, "offline"},
        StateCase{"StopQueued", {.loadState = "loaded", .activeState = "inactive", .jobType = "stop"}, "disabled"},
        // A temporary stop of an instance enabled for good.
        StateCase{"StoppedButEnabled", {.loadState = "loaded", .activeState = "inactive", .jobType = ""}, "disabled"},
        StateCase{"Failed", {.loadState = "loaded", .activeState = "failed", .jobType = ""}, "maintenance"},
        // A start queued again after a failure: on its way up.
        StateCase{"FailedWithStartQueued", {.loadState = "loaded", .activeState = "failed", .jobType = "start"}, "offline"},
        StateCase{"StopOfAFailedUnit", {.loadState = "loaded", .activeState = "failed", .jobType = "stop"}, "maintenance"},
        // A start job that failed one of the unit's Assert settings.
        StateCase{"AssertFailed", {.loadState = "loaded", .activeState = "inactive", .jobType = "", .assertFailed = true}, "maintenance"},
        StateCase{"AssertFailedStartQueued", {.loadState = "loaded", .activeState = "inactive", .jobType = "start", .assertFailed = true}, "offline"},
        // Masked while it runs: it goes on running.
        StateCase{"MaskedRunning", {.loadState = "masked", .activeState = "active", .jobType = ""}, "online"},
        StateCase{"Masked", {.loadState = "masked", .activeState = "inactive", .jobType = ""}, "disabled"},
        // Masked while it starts or stops: on its way (isServiceEnabled 1),
        // and a failure, a stop's included, stays a failure whatever the mask.
        StateCase{"MaskedActivating", {.loadState = "masked", .activeState = "activating", .jobType = "start"}, "offline"},
        StateCase{"MaskedDeactivating", {.loadState = "masked", .activeState = "deactivating", .jobType = "stop"}, "offline"},
        StateCase{"MaskedFailed", {.loadState = "masked", .activeState = "failed", .jobType = ""}, "maintenance"},
        StateCase{"NotFound", {.loadState = "not-found", .activeState = "inactive", .jobType = ""}, nullptr},
        // Its file removed while it runs, or stops.
        StateCase{"NotFoundRunning", {.loadState = "not-found", .activeState = "active", .jobType = ""}, "online"},
        StateCase{"NotFoundStopping", {.loadState = "not-found", .activeState = "deactivating", .jobType = "stop"}, "offline"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
