#include "stop_bound.h"

#include <algorithm>

namespace smf {
namespace {

using namespace std::chrono_literals;

const uint64_t kStopPhases = 3;
const auto kStopMargin = 2000ms;
const auto kLongestStop = std::chrono::milliseconds(600000);

}  // namespace

std::chrono::milliseconds stopBound(uint64_t timeoutStopUsec)
{
    // systemd reports a TimeoutStopSec of 0 as infinity; read it so either way.
    if (timeoutStopUsec == 0)
        timeoutStopUsec = UINT64_MAX;
    // Each phase at most the whole bound, so that nothing overflows.
    const uint64_t phaseMs = std::min(timeoutStopUsec / 1000, static_cast<uint64_t>(kLongestStop.count()));
    const auto phases = std::chrono::milliseconds(static_cast<int64_t>(phaseMs * kStopPhases));
    return std::min(kLongestStop, phases + kStopMargin);
}

}  // namespace smf
