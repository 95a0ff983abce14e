// What the facility's calls ask of the host's service manager, for the
// daemon's instance.  A backend (smf/systemd/ for systemd) defines the
// connection and connectToManager; a call that fails has noted why with
// setLastError before it returns.
#ifndef SMF_MANAGER_CONNECTION_H
#define SMF_MANAGER_CONNECTION_H

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace smf {

using Timeout = std::chrono::milliseconds;

class ManagerConnection {
public:
    virtual ~ManagerConnection() = default;

    // Every request waits at most this long for the service manager.
    virtual void setCallTimeout(Timeout timeout) = 0;
    // Whether the connection is gone, and a new one must be made.
    virtual bool broken() const = 0;

    // Switches the instance on for good or until the next boot, and queues
    // its start: the job's name once the service manager has accepted it.
    // The service manager reloads its unit files only where it must know
    // the change at once: a lasting change, or the unit's own files changed
    // on disk since it loaded them.
    virtual std::optional<std::string> enableInstance(bool untilReboot) = 0;
    // The mirror image, with a stop.  A disable for good also ends an enable
    // until the next boot.
    virtual std::optional<std::string> disableInstance(bool untilReboot) = 0;
    // How the job named job ended ("done", "failed", ...), "ended" when it
    // ended unseen, "" while it still runs when timeout passes.  Once the
    // job of a change until the next boot has ended, the service manager is
    // made to reload if its view of the unit's file state is not the files'.
    virtual std::optional<std::string> waitForJob(const std::string &job, Timeout timeout) = 0;

    // "online", "offline", "disabled", "maintenance" or "uninitialized";
    // null when the instance's state cannot be read or it does not exist.
    virtual const char *instanceState() = 0;
    // The state in the service manager's own words, with the instance's
    // name: "velkd.service is activating (start)".
    virtual std::optional<std::string> describeState() = 0;
    // Whether the instance is enabled for good; nullopt when unreadable.
    virtual std::optional<bool> enabledForGood() = 0;
    // Why the instance is in maintenance or disabled, in the service
    // manager's words and with where to read more; nullopt in any other
    // state, or when it cannot be read.
    virtual std::optional<std::string> stateReason() = 0;
    // Why a job that ended with result did not bring the instance where it
    // was to go, in the service manager's words, with where to read more and
    // the last line the instance's methods wrote; nullopt when unreadable.
    virtual std::optional<std::string> jobEndReason(const std::string &result) = 0;
    // The longest a stop of the instance may last by its own timeouts.
    virtual std::optional<Timeout> stopBound() = 0;
    // Whether the instance, failed now, was failed by the stop that the last
    // accepted disable queued: it had come up, and failed after that stop
    // was queued.  False after any other change; nullopt when unreadable.
    virtual std::optional<bool> failedByStop() = 0;
};

// A connection to the service manager, each request bounded by timeout;
// null when none can be made.
std::unique_ptr<ManagerConnection> connectToManager(Timeout timeout);

// The timeout smf_set_call_timeout set last.
Timeout currentCallTimeout();

// Whether the calling process runs as a method of the instance, started by
// the service manager for it.  Asks the service manager nothing.  What keeps
// it from telling (its own control groups unreadable: std::system_error;
// memory: std::bad_alloc) is thrown.
bool runningAsInstanceMethod();

}  // namespace smf

#endif
