// What the facility asks of the host's service manager, for the daemon's
// instance.  A backend (smf/systemd/ for systemd) defines the connection
// and connectToManager; every request is bounded by the bound it is given.
#ifndef SMF_MANAGER_CONNECTION_H
#define SMF_MANAGER_CONNECTION_H

#include <memory>
#include <optional>
#include <string>

#include "service_manager_api.h"

namespace smf {

class ManagerConnection {
public:
    virtual ~ManagerConnection() = default;

    // Whether the connection is gone, and a new one must be made.
    virtual bool broken() const = 0;

    // Switches the instance on for good or until the next boot, and queues
    // its start: the job's name once the service manager has accepted it.
    // The service manager reloads its unit files only where it must know
    // the change at once: a lasting change, or the unit's own files changed
    // on disk since it loaded them.
    virtual Answer<std::string> enableInstance(bool untilReboot, Timeout bound) = 0;
    // The mirror image, with a stop.  A disable for good also ends an enable
    // until the next boot.
    virtual Answer<std::string> disableInstance(bool untilReboot, Timeout bound) = 0;
    // How the job named job ended, once it has within wait; nullopt while it
    // still runs.
    virtual Answer<std::optional<JobResult>> waitForJob(const std::string &job, Timeout wait, Timeout bound) = 0;
    // Once the job of a change until the next boot has ended: the service
    // manager is made to reload if its view of the unit's file state is not
    // the files'.
    virtual void settleFileState(Timeout bound) = 0;

    // The unit's state, read in one request (and the type of a queued job).
    virtual Answer<UnitState> look(Timeout bound) = 0;
    // Whether the instance is enabled for good.
    virtual Answer<bool> enabledForGood(Timeout bound) = 0;
    // Why a change (a stop or not) whose job ended with result did not bring
    // the instance where it was to go.
    virtual Answer<std::string> whyMissed(bool stop, const JobResult &result, Timeout bound) = 0;
};

// A connection to the service manager, within bound.
Answer<std::unique_ptr<ManagerConnection>> connectToManager(Timeout bound);

// Whether the calling process runs as a method of the instance, started by
// the service manager for it.  Asks the service manager nothing.  What keeps
// it from telling (its own control groups unreadable: std::system_error;
// memory: std::bad_alloc) is thrown.
bool runningAsInstanceMethod();

}  // namespace smf

#endif
