// The tool's calls into the service manager, carried out by the backend's
// connection; memory that runs out, or anything else thrown, comes back as
// a Failure.
#include <exception>
#include <new>
#include <utility>

#include "manager_connection.h"
#include "service_manager_api.h"

namespace smf {
namespace {

// Runs call; what it throws becomes the answer's failure.
template <typename Call>
auto guarded(Call call) noexcept -> decltype(call())
{
    // std::bad_alloc derives from std::exception, so its handler has to come first, or running out
    // of memory would be reported as Internal. The return type is the call's own, which is why the
    // lambdas below spell out their Answer: a Failure returned here must convert to it.
    try {
        return call();
    } catch (const std::bad_alloc &) {
        return Failure{Cause::NoMemory, "out of memory"};
    } catch (const std::exception &e) {
        return Failure{Cause::Internal, e.what()};
    } catch (...) {
        return Failure{Cause::Internal, "unexpected failure"};
    }
}

// On Linux steady_clock reads the monotonic clock, so the result can be compared directly with the
// microsecond times in UnitTimes; wall-clock time could not.
uint64_t monotonicUsec()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

}  // namespace

ServiceChange::ServiceChange(std::unique_ptr<ManagerConnection> manager, std::string job, Kind kind,
                             bool untilReboot)
    : manager_(std::move(manager)), job_(std::move(job)), kind_(kind), untilReboot_(untilReboot),
      queuedAt_(monotonicUsec())
{
}

// The moves and the destructor are defined here, where ManagerConnection is a complete type. The
// header only declares it, and the unique_ptr must see its destructor to delete it.
ServiceChange::ServiceChange(ServiceChange &&) noexcept = default;
ServiceChange &ServiceChange::operator=(ServiceChange &&) noexcept = default;
ServiceChange::~ServiceChange() = default;

Answer<ManagerConnection *> ServiceChange::connection(Timeout bound)
{
    if (manager_ && !manager_->broken())
        return manager_.get();
    // The broken connection is dropped before a new one is tried; if that fails, manager_ stays
    // null and the next call tries again. job_ is kept, so the job can still be asked about by
    // name on the new connection.
    manager_.reset();
    Answer<std::unique_ptr<ManagerConnection>> made = connectToManager(bound);
    if (!made)
        return made.failure();
    manager_ = std::move(*made);
    return manager_.get();
}

Answer<std::optional<JobResult>> ServiceChange::waitForEnd(Timeout wait, Timeout bound)
{
    return guarded([&]() -> Answer<std::optional<JobResult>> {
        Answer<ManagerConnection *> manager = connection(bound);
        if (!manager)
            return manager.failure();
        Answer<std::optional<JobResult>> end = (*manager)->waitForJob(job_, wait, bound);
        // end tells that the request was answered, *end that the job is over; a job still running
        // settles nothing. settled_ is raised before the call, so further waits on a finished job
        // do not ask for it again.
        if (end && *end && untilReboot_ && !settled_) {
            settled_ = true;
            (*manager)->settleFileState(bound);
        }
        return end;
    });
}

Answer<UnitState> ServiceChange::look(Timeout bound)
{
    return guarded([&]() -> Answer<UnitState> {
        Answer<ManagerConnection *> manager = connection(bound);
        if (!manager)
            return manager.failure();
        return (*manager)->look(bound);
    });
}

// The unit's own timestamps decide, not a look taken before the stop, so
// that every caller of the same job reads the same.
std::optional<bool> ServiceChange::failedByStop(const UnitState &state) const
{
    if (kind_ != Kind::Stop)
        return false;
    if (!state.times)
        return std::nullopt;
    const UnitTimes &t = *state.times;
    // A start that never reached active leaves activeEnter from an earlier run, below
    // inactiveExit. Take queuedAt_ 400: with inactiveExit 100 and activeEnter 150, an
    // inactiveEnter of 420 gives true, while 380 gives false, the unit having gone down before the
    // recorded time. With inactiveExit 300 and activeEnter 150 the last start never came up, and
    // the result is false whatever inactiveEnter is.
    const bool cameUp = t.activeEnter != 0 && t.activeEnter >= t.inactiveExit;
    return cameUp && t.inactiveEnter >= queuedAt_;
}

Answer<std::string> ServiceChange::whyMissed(const JobResult &result, Timeout bound)
{
    return guarded([&]() -> Answer<std::string> {
        Answer<ManagerConnection *> manager = connection(bound);
        if (!manager)
            return manager.failure();
        return (*manager)->whyMissed(kind_ == Kind::Stop, result, bound);
    });
}

Answer<ServiceChange> changeService(ServiceChange::Kind kind, bool untilReboot, Timeout bound)
{
    return guarded([&]() -> Answer<ServiceChange> {
        Answer<std::unique_ptr<ManagerConnection>> manager = connectToManager(bound);
        if (!manager)
            return manager.failure();
        Answer<std::string> job = kind == ServiceChange::Kind::Start ? (*manager)->enableInstance(untilReboot, bound)
                                                                      : (*manager)->disableInstance(untilReboot, bound);
        if (!job)
            return job.failure();
        // The connection that queued the job moves into the change and goes on to follow it. When
        // the job is refused above, the connection ends with this scope instead.
        return ServiceChange(std::move(*manager), std::move(*job), kind, untilReboot);
    });
}

Answer<UnitState> lookAtInstance(Timeout bound)
{
    return guarded([&]() -> Answer<UnitState> {
        Answer<std::unique_ptr<ManagerConnection>> manager = connectToManager(bound);
        if (!manager)
            return manager.failure();
        return (*manager)->look(bound);
    });
}

Answer<bool> enabledForGood(Timeout bound)
{
    return guarded([&]() -> Answer<bool> {
        Answer<std::unique_ptr<ManagerConnection>> manager = connectToManager(bound);
        if (!manager)
            return manager.failure();
        return (*manager)->enabledForGood(bound);
    });
}

Answer<bool> runningAsMethod()
{
    // The return type is written out because a plain bool could not carry the Failure that guarded
    // returns when the check throws.
    return guarded([]() -> Answer<bool> { return runningAsInstanceMethod(); });
}

}  // namespace smf
