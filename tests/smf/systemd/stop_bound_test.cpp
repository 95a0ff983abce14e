// How long a stop job is followed, by the unit's TimeoutStopSec: its three
// phases (stop method, SIGTERM, SIGKILL) and a margin, and a bound for a
// unit that has no stop timeout.
#include <gtest/gtest.h>

#include <cstdint>

#include "stop_bound.h"

namespace {

using std::chrono::milliseconds;

struct BoundCase {
    const char *name;
    uint64_t timeoutStopUsec;
    milliseconds bound;
};

void PrintTo(const BoundCase &c, std::ostream *os) { *os << c.name; }

class StopBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(StopBound, IsThreePhasesAndAMarginAtMostTenMinutes)
{
    EXPECT_EQ(smf::stopBound(GetParam().timeoutStopUsec).count(), GetParam().bound.count());
}

INSTANTIATE_TEST_SUITE_P(
    Timeouts, StopBound,
    ::testing::Values(BoundCase{"Shipped", 30000000, milliseconds(92000)},
                      BoundCase{"SystemdsDefault", 90000000, milliseconds(272000)},
                      BoundCase{"Short", 1500000, milliseconds(6500)},
                      BoundCase{"Infinity", UINT64_MAX, milliseconds(600000)},
                      BoundCase{"Zero", 0, milliseconds(600000)},
                      BoundCase{"JustOverTenMinutes", 199400000, milliseconds(600000)},
                      BoundCase{"AnHour", 3600000000, milliseconds(600000)}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
