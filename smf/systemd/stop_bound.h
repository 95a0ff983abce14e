// How long velkd follows a stop job of the unit, by the unit's own stop
// timeout.
#ifndef SMF_SYSTEMD_STOP_BOUND_H
#define SMF_SYSTEMD_STOP_BOUND_H

#include <chrono>
#include <cstdint>

namespace smf {

// A stop by the unit's own timeouts: its stop method, then SIGTERM to what
// is left, then SIGKILL, each bounded by TimeoutStopSec (timeoutStopUsec,
// as systemd reports it), and a margin of 2 s.  A unit without a stop
// timeout (TimeoutStopSec=infinity or 0, UINT64_MAX here) is followed for
// 10 minutes at most, and so is any longer one.
std::chrono::milliseconds stopBound(uint64_t timeoutStopUsec);

}  // namespace smf

#endif
