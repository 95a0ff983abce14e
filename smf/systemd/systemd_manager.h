// A connection to systemd's manager object and the few requests the service
// calls make of it.
#ifndef SMF_SYSTEMD_MANAGER_H
#define SMF_SYSTEMD_MANAGER_H

#include <cstdint>
#include <optional>
#include <string>

#include "sd_bus_library.h"

namespace smf {

// What systemd reports of a unit: its load and active state, the type of
// the job queued for it ("" when none), whether its last start failed one of
// its Assert settings, and the service's result ("success", "exit-code",
// "timeout", ...; "" when unknown).
struct UnitStatus {
    std::string loadState;
    std::string activeState;
    std::string jobType;
    bool assertFailed = false;
    std::string result{};
};

// Why a call failed: the D-Bus error name and message of systemd's answer,
// or an empty name and what could not be done locally.
struct BusFailure {
    std::string name;
    std::string message;
};

class SystemdManager {
public:
    // The system bus; when that cannot be reached and the caller is root, the
    // manager's private socket.  Nullopt when neither answers, with why in
    // failure.
    static std::optional<SystemdManager> connect(BusFailure &failure);

    // Why the last request that failed did.
    const BusFailure &failure() const { return failure_; }

    // Enables or disables the unit file, for good or (runtime) until the
    // next boot.
    bool enableUnitFile(const std::string &unit, bool runtime);
    bool disableUnitFile(const std::string &unit, bool runtime);

    // Makes systemd read its unit files again, as systemctl does after it
    // changed them: until then the unit's own UnitFileState (what systemctl
    // status shows) and its place in the targets' wants are the old ones.
    // Returns once the reload is done.
    bool reload();

    // Queue a start or a stop job; true once systemd accepted it.
    bool startUnit(const std::string &unit);
    bool stopUnit(const std::string &unit);

    // "enabled", "enabled-runtime", "disabled", "static", ...
    std::optional<std::string> unitFileState(const std::string &unit);
    std::optional<UnitStatus> unitStatus(const std::string &unit);

private:
    explicit SystemdManager(BusPtr bus) : bus_(std::move(bus)) {}

    MessagePtr newManagerCall(const char *method);
    MessagePtr call(sd_bus_message *request);
    // True for a message built or appended to without error (rc >= 0).
    bool appended(int rc);
    // Queues a start or stop job for unit; true once systemd accepted it.
    bool queueJob(const char *method, const std::string &unit);
    // The reply to a Get of one property of the object at path.
    MessagePtr getProperty(const std::string &path, const char *interface, const char *name);
    // A string property of interface on the object at path.
    std::optional<std::string> textProperty(const std::string &path, const char *interface, const char *name);
    std::optional<bool> unitFlag(const std::string &path, const char *name);
    std::optional<uint64_t> unitTime(const std::string &path, const char *name);
    // The type of the unit's queued job: "" when there is none.
    std::optional<std::string> queuedJobType(const std::string &path);

    BusPtr bus_;
    BusFailure failure_;
};

}  // namespace smf

#endif
