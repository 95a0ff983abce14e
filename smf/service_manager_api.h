// The tool's own face of the host's service manager, for the daemon's
// instance: a change that owns its job, the unit's state read in one look,
// and the few questions asked besides.  Every call waits at most the bound
// it is given, and none throws: what fails comes back as a Failure.
#ifndef SMF_SERVICE_MANAGER_API_H
#define SMF_SERVICE_MANAGER_API_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "call_bound.h"

namespace smf {

using Timeout = std::chrono::milliseconds;

// The name of the journal stream that svcStart, as the unit's start method,
// gives java: its lines are the daemon's, and the reader of what the method
// said passes over them.
inline constexpr char kJavaJournalStream[] = "java";

// Why a call failed.
enum class Cause { InvalidArgument, NoServer, PermissionDenied, NotFound, NoMemory, Internal };

struct Failure {
    Cause cause = Cause::Internal;
    std::string text;  // the service manager's words, or what could not be done; no line end
};

// What a call answered, or why it did not.
template <typename T>
class Answer {
public:
    Answer(T value) : value_(std::in_place_index<0>, std::move(value)) {}
    Answer(Failure failure) : value_(std::in_place_index<1>, std::move(failure)) {}

    explicit operator bool() const { return value_.index() == 0; }
    T &operator*() { return std::get<0>(value_); }
    const T &operator*() const { return std::get<0>(value_); }
    const T *operator->() const { return &std::get<0>(value_); }
    const Failure &failure() const { return std::get<1>(value_); }

private:
    std::variant<T, Failure> value_;
};

// How a change's job ended.  NotSeen: the job is gone without its end
// having been seen (the connection that watched it broke).
enum class JobEnd { Done, Failed, Canceled, Timeout, Dependency, Assert, NotSeen };

// A job's end, and the service manager's own word for it, which the reason
// for a change that missed its goal speaks of.
struct JobResult {
    JobEnd end = JobEnd::Failed;
    std::string word;
};

// The instance's state as the facility names it.  Gone: the service
// manager does not know the unit (its file removed, and it is not running).
enum class Phase { Gone, Online, Offline, Disabled, Maintenance, Uninitialized };

// When the unit last changed between its states, on the monotonic clock in
// microseconds (0 for never): left inactive (a start began), became active,
// became inactive or failed.
struct UnitTimes {
    uint64_t inactiveExit = 0;
    uint64_t activeEnter = 0;
    uint64_t inactiveEnter = 0;
};

// One look at the unit: every field comes from the same answer.
struct UnitState {
    Phase phase = Phase::Gone;
    std::string subState;     // the service manager's own: "running", "auto-restart", ...
    std::string description;  // "velkd.service is activating (start)"
    // Why it is not running, in the service manager's words and with where
    // to read more: for Maintenance and Disabled only.
    std::optional<std::string> whyDown;
    // The longest a stop may last by the unit's own timeouts.
    std::optional<Timeout> stopBound;
    std::optional<UnitTimes> times;

    // The service manager restarts the unit after a failure of it
    // ("auto-restart", and "auto-restart-queued" from systemd 254 on).
    bool restarting() const { return subState.starts_with("auto-restart"); }
};

class ManagerConnection;

// An accepted change of the instance: switched on and its start queued, or
// switched off and its stop queued.  It owns its connection and its job, to
// follow the job to its end; a connection that broke is made again.
class ServiceChange {
public:
    enum class Kind { Start, Stop };

    ServiceChange(ServiceChange &&) noexcept;
    ServiceChange &operator=(ServiceChange &&) noexcept;
    ~ServiceChange();

    Kind kind() const { return kind_; }

    // Waits at most wait for the job's end, each request bounded by bound:
    // nullopt while it still runs.
    Answer<std::optional<JobResult>> waitForEnd(Timeout wait, Timeout bound);
    // The unit's state now, one request bounded by bound.
    Answer<UnitState> look(Timeout bound);
    // Whether the unit, failed in state, was failed by this change's stop:
    // it had come up, and failed after the stop was queued.  False for a
    // start; nullopt when the look holds no times.
    std::optional<bool> failedByStop(const UnitState &state) const;
    // Why the change, its job ended with result, did not bring the unit
    // where it was to go: the service manager's words, where to read more,
    // the last line of the unit's method, and an enable until the next boot
    // that stays.
    Answer<std::string> whyMissed(const JobResult &result, Timeout bound);

private:
    friend Answer<ServiceChange> changeService(Kind kind, bool untilReboot, Timeout bound);

    ServiceChange(std::unique_ptr<ManagerConnection> manager, std::string job, Kind kind, bool untilReboot);
    // The connection, made again when it has broken.
    Answer<ManagerConnection *> connection(Timeout bound);

    std::unique_ptr<ManagerConnection> manager_;
    std::string job_;
    Kind kind_;
    bool untilReboot_;
    uint64_t queuedAt_;     // the monotonic clock, in microseconds, as the unit's times
    bool settled_ = false;  // a change until the next boot made known to the manager
};

// Start: switches the instance on for good or until the next boot, and
// queues its start.  Stop: switches it off, and queues its stop; switching
// off for good also ends a switch until the next boot.  The change once the
// service manager has accepted its job.
Answer<ServiceChange> changeService(ServiceChange::Kind kind, bool untilReboot, Timeout bound);

// The instance's state now, on a connection of its own.
Answer<UnitState> lookAtInstance(Timeout bound);

// Whether the instance is enabled for good.
Answer<bool> enabledForGood(Timeout bound);

// Whether the calling process runs as a method of the instance, started by
// the service manager for it.  Asks the service manager nothing.
Answer<bool> runningAsMethod();

}  // namespace smf

#endif
