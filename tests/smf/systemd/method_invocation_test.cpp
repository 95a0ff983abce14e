// Whether velkd runs as the unit's method: its control groups must end in
// the unit's own group, and what keeps that from being told is a failure of
// the call, never "run by hand".
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "instance_name.h"
#include "service_manager_api.h"
#include "unit_group.h"

namespace {

// While set, every allocation of this process fails.
std::atomic<bool> sAllocationsFail{false};

}  // namespace

void *operator new(std::size_t size)
{
    void *p = sAllocationsFail ? nullptr : std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

// The replaced allocator's own pair: operator new above takes from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

struct GroupCase {
    const char *name;
    const char *groups;
    bool inUnit;
};

void PrintTo(const GroupCase &c, std::ostream *os) { *os << c.name; }

class UnitGroup : public ::testing::TestWithParam<GroupCase> {};

TEST_P(UnitGroup, IsTheUnitsOwnGroupOnly)
{
    const GroupCase &c = GetParam();
    EXPECT_EQ(smf::groupsHoldUnit(c.groups, "velkd.service"), c.inUnit);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, UnitGroup,
    ::testing::Values(GroupCase{"UnifiedHierarchy", "0::/system.slice/velkd.service\n", true},
                      GroupCase{"NamedHierarchyAmongOthers",
                                "12:cpu:/\n1:name=systemd:/system.slice/velkd.service\n0::/\n", true},
                      GroupCase{"WithoutLineEnd", "0::/system.slice/velkd.service", true},
                      // A unit whose name ends in the daemon unit's name is
                      // another unit.
                      GroupCase{"AnotherUnitsNameEndsInIt", "0::/system.slice/xvelkd.service\n", false},
                      GroupCase{"NotAtTheEnd", "0::/system.slice/velkd.service/sub\n", false},
                      GroupCase{"ASessionScope", "0::/user.slice/user-0.slice/session-1.scope\n", false},
                      GroupCase{"TheNameAlone", "velkd.service\n", false}, GroupCase{"Nothing", "", false}),
    [](const auto &info) { return std::string(info.param.name); });

// With INVOCATION_ID set, velkd reads its control groups; memory that runs
// out then leaves the question open, and says so.
TEST(RunningAsMethod, FailedAllocationIsAFailureNotRunByHand)
{
    ASSERT_EQ(::setenv("INVOCATION_ID", "0123456789abcdef0123456789abcdef", 1), 0);
    const smf::Answer<bool> byHand = smf::runningAsMethod();
    ASSERT_TRUE(byHand) << byHand.failure().text;
    EXPECT_FALSE(*byHand) << "this test runs in no unit of the daemon's";
    sAllocationsFail = true;
    const smf::Answer<bool> asMethod = smf::runningAsMethod();
    sAllocationsFail = false;
    ASSERT_FALSE(asMethod);
    EXPECT_EQ(asMethod.failure().cause, smf::Cause::NoMemory);
    EXPECT_EQ(asMethod.failure().text, "out of memory");
    ::unsetenv("INVOCATION_ID");
    const smf::Answer<bool> unset = smf::runningAsMethod();
    ASSERT_TRUE(unset);
    EXPECT_FALSE(*unset);
}

}  // namespace
