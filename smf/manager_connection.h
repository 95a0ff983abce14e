// What the facility's calls ask of the host's service manager, for the
// daemon's instance.  A backend (smf/systemd/ for systemd) defines the
// connection and connectToManager; a call that fails has noted why with
// setLastError before it returns.
#ifndef SMF_MANAGER_CONNECTION_H
#define SMF_MANAGER_CONNECTION_H

#include <memory>
#include <optional>
#include <string>

namespace smf {

class ManagerConnection {
public:
    virtual ~ManagerConnection() = default;

    // Switches the instance on for good or until the next boot, and queues
    // its start; true once the service manager has accepted the start.
    virtual bool enableInstance(bool untilReboot) = 0;
    // The mirror image, with a stop.  A disable for good also ends an enable
    // until the next boot.
    virtual bool disableInstance(bool untilReboot) = 0;

    // "online", "offline", "disabled", "maintenance" or "uninitialized";
    // null when the instance's state cannot be read.
    virtual const char *instanceState() = 0;
    // Whether the instance is enabled for good; nullopt when unreadable.
    virtual std::optional<bool> enabledForGood() = 0;
    // Why the instance is in maintenance or disabled, in the service
    // manager's words and with where to read more; nullopt in any other
    // state, or when it cannot be read.
    virtual std::optional<std::string> stateReason() = 0;
};

// A connection to the service manager; null when none can be made.
std::unique_ptr<ManagerConnection> connectToManager();

}  // namespace smf

#endif
