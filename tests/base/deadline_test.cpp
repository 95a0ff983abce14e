// What a deadline says is left: in poll's whole milliseconds and exactly,
// for one that has passed, one far off and one that never comes.
#include <gtest/gtest.h>

#include <chrono>

#include "deadline.h"

using namespace std::chrono_literals;

TEST(Deadline, APassedOneHasNothingLeft)
{
    const Deadline passed(0ms);
    EXPECT_TRUE(passed.passed());
    EXPECT_EQ(passed.msLeft(), 0);
    EXPECT_EQ(passed.left(), Deadline::Clock::duration::zero());
}

TEST(Deadline, AFarOneHasAtMostItsSpanLeft)
{
    const Deadline far(1h);
    EXPECT_FALSE(far.passed());
    EXPECT_GT(far.msLeft(), 0);
    EXPECT_LE(far.msLeft(), 3600000);
    EXPECT_GT(far.left(), Deadline::Clock::duration::zero());
    EXPECT_LE(far.left(), Deadline::Clock::duration(1h));
}

TEST(Deadline, NeverHasNoLimit)
{
    const Deadline never = Deadline::never();
    EXPECT_FALSE(never.passed());
    EXPECT_EQ(never.msLeft(), -1);
    EXPECT_EQ(never.left(), Deadline::Clock::duration::max());
}
