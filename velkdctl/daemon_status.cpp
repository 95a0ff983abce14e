#include "daemon_status.h"

#include <chrono>

#include "admin_request.h"
#include "messages.h"

namespace {

const std::chrono::seconds kPollPause(1);

// What one quiet status request found.
enum class DaemonSeen {
    Running,      // the daemon answered the status request with 0
    NotRunning,   // it answered with any other byte
    Present,      // its admin port took the connection, and the status
                  // request got no answer: busy, silent, the token refused
    Unreachable,  // no admin port, or no connection
};

DaemonSeen daemonStatusSeen()
{
    const Exchange exchange = exchangeWithDaemon(OP_STATUS);
    if (exchange.result == RESULT_OK)
        return DaemonSeen::Running;
    if (exchange.result == RESULT_FAILED)
        return DaemonSeen::NotRunning;
    return exchange.connected ? DaemonSeen::Present : DaemonSeen::Unreachable;
}

bool reached(DaemonGoal goal, DaemonSeen seen)
{
    if (goal == DaemonGoal::Up)
        return seen == DaemonSeen::Running;
    return seen == DaemonSeen::NotRunning || seen == DaemonSeen::Unreachable;
}

}  // namespace

OpResult daemonRequest(DaemonOp op, Messages messages)
{
    const bool shown = messages == Messages::Shown;
    const OpResult result = exchangeWithDaemon(op, shown ? writeInitialMessage : nullptr).result;
    if (shown)
        writeFinalMessage(op, result);
    return result;
}

OpResult daemonStatus(Messages messages)
{
    return daemonRequest(OP_STATUS, messages) == RESULT_OK ? RESULT_OK : RESULT_NOT_RUNNING;
}

bool daemonWaitStatus(DaemonGoal goal, const Deadline &deadline, const std::function<bool()> &keepWaiting)
{
    // A request that ends past the deadline is the last: each read of a
    // request has its own bound, and the wait adds at most one request to
    // its seconds.
    while (!reached(goal, daemonStatusSeen())) {
        if (deadline.passed() || (keepWaiting && !keepWaiting()))
            return false;
        deadline.pause(kPollPause);
    }
    return true;
}
