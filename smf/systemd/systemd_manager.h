// A connection to systemd's manager object and the few requests the service
// calls make of it, each bounded in time.
#ifndef SMF_SYSTEMD_MANAGER_H
#define SMF_SYSTEMD_MANAGER_H

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service_manager_api.h"
#include "systemd_library.h"

namespace smf {

// What systemd reports of a unit: its load, active and sub state, the type
// of the job queued for it ("" when none), whether its last start failed one
// of its Assert settings, and the service's result ("success", "exit-code",
// "timeout", ...; "" when unknown).
struct UnitStatus {
    std::string loadState{};
    std::string activeState{};
    std::string subState{};
    std::string jobType{};
    bool assertFailed = false;
    std::string result{};
};

// The last run of one of a service's methods (ExecStart=, ExecStop=): its
// process, and when systemd started it (CLOCK_REALTIME, microseconds).
struct MethodRun {
    uint32_t pid = 0;
    uint64_t startedAt = 0;
};

// What one look at a unit reads besides its status; what it did not hold
// is left empty.
struct UnitProperties {
    UnitStatus status;
    std::optional<UnitTimes> times;
    std::optional<uint64_t> stopTimeout;  // TimeoutStopUSec (UINT64_MAX for none)
    std::optional<MethodRun> startMethod;  // ExecStart='s last run, if it ran
    std::optional<MethodRun> stopMethod;   // ExecStop='s
    bool conditionFailed = false;         // its last start was skipped for one of its Conditions
    // What systemd, as it has the unit loaded, takes its unit file state to
    // be (UnitFileState), and whether its files changed on disk since it
    // loaded them (NeedDaemonReload).
    std::optional<std::string> loadedFileState;
    std::optional<bool> needsReload;
};

// Why a call failed: the D-Bus error name and message of systemd's answer,
// or an empty name and what could not be done locally.
struct BusFailure {
    std::string name;
    std::string message;
};

// How a wait for a job came out: ended with systemd's word for its end
// ("done", "failed", "canceled", ...), gone without its end having been
// seen (the connection it was watched on broke), or still running.
struct JobWait {
    enum How { Running, Ended, Unseen } how = Running;
    std::string word;
};

class SystemdManager {
public:
    using Timeout = std::chrono::milliseconds;

    // For root the manager's private socket, as systemctl uses it; for
    // anyone else, and for root when that does not answer within timeout,
    // the system bus, within timeout again.  Nullopt when neither answers,
    // with why in failure.
    static std::optional<SystemdManager> connect(Timeout timeout, BusFailure &failure);

    // Why the last request that failed did.
    const BusFailure &failure() const { return failure_; }

    // Whether the connection is gone (systemd re-executed, the bus went
    // away): a new one must be made.
    bool broken() const;

    // Every request below is bounded by this.
    void setCallTimeout(Timeout timeout) { callTimeout_ = timeout; }

    // Enables or disables the unit file, for good or (runtime) until the
    // next boot.  An enable answers whether the file has an [Install]
    // section (one without has nothing to link); nothing when it failed.
    std::optional<bool> enableUnitFile(const std::string &unit, bool runtime);
    bool disableUnitFile(const std::string &unit, bool runtime);

    // Makes systemd read its unit files again, as systemctl does after it
    // changed them: until then a loaded unit keeps the UnitFileState it had
    // (what systemctl status shows) and the targets' wants stay the old
    // ones.  Returns once the reload is done.
    bool reload();

    // Queue a start or a stop job: its object path once systemd accepted it.
    // The ends of jobs are watched from before the job is queued.
    std::optional<std::string> startUnit(const std::string &unit);
    std::optional<std::string> stopUnit(const std::string &unit);

    // How the job at path ended, waited for at most timeout.  Nullopt when
    // the connection failed meanwhile.
    std::optional<JobWait> waitForJob(const std::string &path, Timeout timeout);

    // "enabled", "enabled-runtime", "disabled", "static", ...: the files'.
    std::optional<std::string> unitFileState(const std::string &unit);
    // The unit's properties, every interface's, in one GetAll (and, with a
    // job queued, the job's type).
    std::optional<UnitProperties> unitProperties(const std::string &unit);
    // The files systemd loaded the unit from: its FragmentPath (when it has
    // one) and its DropInPaths.
    std::optional<std::vector<std::string>> unitFiles(const std::string &unit);
    // When systemd last loaded its units, at boot or at a reload (the
    // manager's UnitsLoadTimestamp, microseconds of the real-time clock);
    // systemd before 255 does not say.
    std::optional<uint64_t> unitsLoadedAt();

private:
    // The ends of jobs seen, by job path; its address stays put while the
    // manager moves, for the signal's callback.
    struct JobEnds {
        std::map<std::string, std::string> byPath;  // systemd's word for the end
    };

    explicit SystemdManager(BusPtr bus);

    MessagePtr newManagerCall(const char *method);
    MessagePtr call(sd_bus_message *request);
    // True for a message built or appended to without error (rc >= 0).
    bool appended(int rc);
    // True for a reply read as asked (rc >= 0); else the failure says that
    // systemd's answer to what was not of the kind asked for.
    bool readAs(int rc, const char *what);
    bool watchJobs();
    // Queues a start or stop job for unit.
    std::optional<std::string> queueJob(const char *method, const std::string &unit);
    // Dispatches what has come in; false when the connection failed.
    bool dispatch();
    // Whether the job at path still exists.
    std::optional<bool> jobExists(const std::string &path);
    // The reply to a Get of one property of the object at path.
    MessagePtr getProperty(const std::string &path, const char *interface, const char *name);
    // Reads the a{sv} of a GetAll into properties; false for an answer of
    // another kind.
    bool readProperties(sd_bus_message *reply, UnitProperties &properties);
    // The type of the job at path: "" when it has ended meanwhile.
    std::optional<std::string> jobType(const char *path);

    BusPtr bus_;
    BusFailure failure_;
    Timeout callTimeout_ = kDefaultCallTimeout;
    std::unique_ptr<JobEnds> jobEnds_;
    SlotPtr jobWatch_;  // after jobEnds_, so that it goes first
};

}  // namespace smf

#endif
