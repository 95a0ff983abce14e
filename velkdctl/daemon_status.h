// The tool's side of a daemon request: what a status request saw, and the
// waits for the daemon to come up or go down.
#ifndef VELKDCTL_DAEMON_STATUS_H
#define VELKDCTL_DAEMON_STATUS_H

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "admin_request.h"
#include "deadline.h"

// The status request, as status sends it and every wait's look.
inline constexpr RequestWords kStatusRequest{"status", "not running"};

// One quiet status request, each of its reads bounded by the transaction
// timeout and by until.
RequestOutcome lookAtDaemon(const Deadline &until = Deadline::never());

// What a wait waits for.  The daemon is up only when it answers as running;
// it is down only when nothing answers its UDP port or it answers as not
// running.  A daemon that answers the port query and then refuses the
// connection, greets busy, says nothing or refuses the token is still
// there; a failure of velkd's own is neither.
enum class DaemonGoal { Up, Down };

bool reached(DaemonGoal goal, const RequestOutcome &look);

// Asked between the looks of a wait: a reason to end it now (java has
// died, the unit has failed), or nothing.
using WaitCheck = std::function<std::optional<std::string>()>;

struct WaitEnd {
    enum Kind {
        Reached,
        TimedOut,    // the deadline passed first
        OwnFailure,  // velkd could not look: waiting longer would only repeat it
        Stopped,     // the check gave a reason
    } kind;
    std::string summary{};   // for every end but Reached: "after 30 s the daemon
                             // still does not answer as running", why the
                             // check stopped it, or velkd's own failure
    std::string lastLook{};  // for TimedOut: what the last look saw

    // The summary and, after it, what the last look saw.
    std::string why() const { return lastLook.empty() ? summary : summary + ": " + lastLook; }
};

// The pause from one look of a wait to the next, sinceStart into the wait:
// quick at first, so that a daemon that is ready at once is seen at once,
// then once a second.  At most 10 looks start in any second, and a 30 s
// wait makes at most 50.
std::chrono::milliseconds pollPause(std::chrono::steady_clock::duration sinceStart);

// Looks at the daemon at once and then after each pollPause, until it
// reaches goal.  No look starts after the deadline, and a look gets only
// what is left of it; the wait's own first look, which every wait makes,
// gets at least one transaction timeout.  So a wait ends by its deadline,
// or one transaction timeout after its first look began when that was
// later.  check, asked before each pause, may end the wait early.  A look
// the caller began at lookedAt, just before the wait, counts as the wait's
// first: the wait's own looks follow it in the same rhythm, so that the two
// together keep within its bounds.
WaitEnd daemonWaitStatus(DaemonGoal goal, const Deadline &deadline, const WaitCheck &check = {},
                         std::optional<std::chrono::steady_clock::time_point> lookedAt = std::nullopt);

#endif
