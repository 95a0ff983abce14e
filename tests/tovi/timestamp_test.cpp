// The UTC timestamp text.
#include <tovi/port.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "timestamp.h"

namespace {

std::optional<std::string> take(char *text)
{
    std::unique_ptr<char, decltype(&std::free)> owner(text, &std::free);
    return text ? std::optional<std::string>(text) : std::nullopt;
}

struct StampCase {
    const char *name;
    std::time_t when;
    std::optional<std::string> expected;
};

void PrintTo(const StampCase &c, std::ostream *os) { *os << c.name; }

class FormatTimestamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(FormatTimestamp, GivesUtcFieldsOrNull)
{
    EXPECT_EQ(take(tovi::formatTimestamp(GetParam().when)), GetParam().expected);
}

const StampCase stampCases[] = {
    {"LeadingZeros", 1141448767, "20060304050607Z"},
    {"EndOf2037", 2145916799, "20371231235959Z"},
    {"PastThe32BitClock", 4102444800, "21000101000000Z"},
    {"ClockZeroIsNull", 0, std::nullopt},
    {"BeforeTheEpoch", -1, "19691231235959Z"},
    {"YearPast9999IsNull", 253402300800, std::nullopt},
    {"BeyondTheCalendarIsNull", std::numeric_limits<std::time_t>::max(), std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Readings, FormatTimestamp, ::testing::ValuesIn(stampCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(GetTimestamp, IsTheCurrentTime)
{
    std::time_t before = std::time(nullptr);
    std::optional<std::string> now = take(getTimestamp());
    std::time_t after = std::time(nullptr);
    ASSERT_TRUE(now);
    std::optional<std::string> low = take(tovi::formatTimestamp(before));
    std::optional<std::string> high = take(tovi::formatTimestamp(after));
    EXPECT_LE(*low, *now);
    EXPECT_LE(*now, *high);
}

}  // namespace
