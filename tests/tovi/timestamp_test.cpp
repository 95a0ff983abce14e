// The UTC timestamp text.
#include <tovi/port.h>

#include <gtest/gtest.h>

#include <chrono>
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

// The seconds since the epoch that a "YYYYMMDDhhmmssZ" text names, read by
// hand and counted through the civil calendar of <chrono>, without gmtime;
// nullopt when the text is not of that form or names no date.
std::optional<long long> secondsNamedBy(const std::string &text)
{
    if (text.size() != 15 || text[14] != 'Z')
        return std::nullopt;
    for (std::size_t i = 0; i < 14; ++i)
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
    auto field = [&text](std::size_t at, std::size_t width) {
        int value = 0;
        for (std::size_t i = at; i < at + width; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    using namespace std::chrono;
    const year_month_day date{year{field(0, 4)}, month{static_cast<unsigned>(field(4, 2))},
                              day{static_cast<unsigned>(field(6, 2))}};
    const int hour = field(8, 2), minute = field(10, 2), second = field(12, 2);
    if (!date.ok() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const auto moment = sys_days{date} + hours{hour} + minutes{minute} + seconds{second};
    return duration_cast<seconds>(moment.time_since_epoch()).count();
}

// The clock getTimestamp reads.  time() may answer from a coarser clock that
// lags it by a tick at a second boundary, so it cannot bracket the reading.
std::time_t realtimeSeconds()
{
    timespec now{};
    EXPECT_EQ(clock_gettime(CLOCK_REALTIME, &now), 0);
    return now.tv_sec;
}

TEST(GetTimestamp, IsTheCurrentTime)
{
    const std::time_t before = realtimeSeconds();
    std::optional<std::string> now = take(getTimestamp());
    const std::time_t after = realtimeSeconds();
    ASSERT_TRUE(now);
    std::optional<long long> named = secondsNamedBy(*now);
    ASSERT_TRUE(named) << *now << " is not of the form YYYYMMDDhhmmssZ";
    EXPECT_LE(before, *named) << *now;
    EXPECT_LE(*named, after) << *now;
}

}  // namespace
