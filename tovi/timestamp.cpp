// A UTC timestamp of the form 20060304050607Z.
#include <tovi/port.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "timestamp.h"

namespace tovi {

namespace {
const std::size_t sTimestampSize = 16;
}

char *formatTimestamp(std::time_t when)
{
    std::tm fields{};
    if (when == 0 || gmtime_r(&when, &fields) == nullptr)
        return nullptr;
    // Years past 9999 do not fit the text (and the largest would overflow the
    // addition below).
    if (fields.tm_year > 9999 - 1900)
        return nullptr;
    auto *text = static_cast<char *>(std::malloc(sTimestampSize));
    if (text == nullptr)
        return nullptr;
    int length = std::snprintf(text, sTimestampSize, "%d%.2d%.2d%.2d%.2d%.2dZ", fields.tm_year + 1900,
                               fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    if (length < 0 || static_cast<std::size_t>(length) >= sTimestampSize) {
        // A cut text would name another moment.
        std::free(text);
        return nullptr;
    }
    return text;
}

}  // namespace tovi

extern "C" char *getTimestamp(void) noexcept
{
    // time() answers -1 both for a failure and for the last second of 1969;
    // clock_gettime tells the two apart.
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0)
        return nullptr;
    return tovi::formatTimestamp(now.tv_sec);
}
