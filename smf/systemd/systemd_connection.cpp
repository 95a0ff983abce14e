// The facility's requests carried out by systemd: the daemon's instance is
// the unit fixed at build time.
#include <utility>

#include "journal_line.h"
#include "manager_connection.h"
#include "state_name.h"
#include "stop_bound.h"
#include "systemd_manager.h"
#include "unit_files_changed.h"
#include "unit_name.h"
#include "unit_words.h"

namespace smf {
namespace {

using namespace std::chrono_literals;

// How long the journal is given to take in the line a method wrote just
// before it ended.
const auto kJournalWait = 1000ms;

// A line ends as a sentence before the next piece is joined to it.
std::string asSentence(std::string text)
{
    if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?')
        text += '.';
    return text;
}

Cause causeOf(const BusFailure &failure)
{
    const std::string &name = failure.name;
    if (name == "org.freedesktop.DBus.Error.AccessDenied" ||
        name == "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired")
        return Cause::PermissionDenied;
    if (name == "org.freedesktop.systemd1.NoSuchUnit" || name == "org.freedesktop.DBus.Error.FileNotFound" ||
        name == "org.freedesktop.systemd1.UnitMasked" || name == "org.freedesktop.systemd1.LoadFailed")
        return Cause::NotFound;
    if (name.empty() || name == "org.freedesktop.DBus.Error.NoReply" ||
        name == "org.freedesktop.DBus.Error.Disconnected" || name == "org.freedesktop.DBus.Error.Timeout")
        return Cause::NoServer;
    return Cause::Internal;
}

// "Access denied (org.freedesktop.DBus.Error.AccessDenied)", or the local
// reason alone.
std::string textOf(const BusFailure &failure)
{
    if (failure.name.empty())
        return failure.message;
    return failure.message + " (" + failure.name + ")";
}

// "velkd.service is activating (start) with its start job queued".
std::string describe(const UnitStatus &status)
{
    const std::string unit = kUnit;
    if (status.loadState != "loaded" && status.loadState != "masked")
        return unit + " is not loaded (" + status.loadState + ")";
    std::string text = unit + " is " + (status.loadState == "masked" ? "masked, " : "") + status.activeState + " (" +
                       status.subState + ")";
    if (!status.jobType.empty())
        text += " with its " + status.jobType + " job queued";
    return text;
}

UnitState stateOf(const UnitProperties &properties)
{
    UnitState state;
    state.phase = unitPhase(properties.status);
    state.subState = properties.status.subState;
    state.description = describe(properties.status);
    if (state.phase == Phase::Maintenance || state.phase == Phase::Disabled)
        state.whyDown = notRunningBecause(properties.status, kUnit, StartEnd::NotFollowed) + seeStatusAndJournal(kUnit);
    if (properties.stopTimeout)
        state.stopBound = stopBound(*properties.stopTimeout);
    state.times = properties.times;
    return state;
}

class SystemdConnection : public ManagerConnection {
public:
    explicit SystemdConnection(SystemdManager manager) : manager_(std::move(manager)) {}

    bool broken() const override { return manager_.broken(); }

    // The unit file is enabled, and the start job queued.  systemd reloads
    // first, as after systemctl enable, for a lasting enable, and where the
    // unit's own files changed on disk since it loaded them: the start then
    // runs what they say.  An enable until the next boot is known to systemd
    // without a reload (is-enabled reads the files; a unit loaded after the
    // change shows it), and the targets learn of its link at systemd's next
    // reload.
    Answer<std::string> enableInstance(bool untilReboot, Timeout bound) override
    {
        manager_.setCallTimeout(bound);
        const std::optional<bool> installable = manager_.enableUnitFile(kUnit, untilReboot);
        if (!installable)
            return failure();
        // Enabled for good, a unit without an [Install] section would still
        // not start at the next boot: nothing links it.
        if (!untilReboot && !*installable)
            return Failure{Cause::InvalidArgument,
                           kUnit + std::string(" has no [Install] section (the shipped unit's is "
                                               "WantedBy=multi-user.target), so nothing would start it at boot")};
        const bool reload = !untilReboot || unitFilesChanged(manager_, kUnit);
        if (reload && !manager_.reload())
            return failure();
        return queued(manager_.startUnit(kUnit));
    }

    Answer<std::string> disableInstance(bool untilReboot, Timeout bound) override
    {
        manager_.setCallTimeout(bound);
        // A lasting disable ends a temporary enable as well: the runtime
        // link would otherwise keep the unit switched on until the next boot.
        bool disabled = manager_.disableUnitFile(kUnit, true);
        if (!untilReboot)
            disabled = disabled && manager_.disableUnitFile(kUnit, false) && manager_.reload();
        if (!disabled)
            return failure();
        return queued(manager_.stopUnit(kUnit));
    }

    Answer<std::optional<JobResult>> waitForJob(const std::string &job, Timeout wait, Timeout bound) override
    {
        manager_.setCallTimeout(bound);
        std::optional<JobWait> end = manager_.waitForJob(job, wait);
        if (!end)
            return failure();
        switch (end->how) {
        case JobWait::Running: return std::optional<JobResult>();
        case JobWait::Unseen: return std::optional<JobResult>(JobResult{JobEnd::NotSeen, "ended"});
        case JobWait::Ended: break;
        }
        return std::optional<JobResult>(jobResultOf(end->word));
    }

    // A unit that systemd kept loaded through a change until the next boot
    // (one that failed, or one a target wants since an earlier reload) still
    // shows the file state it had, and the targets' wants that the link
    // gave: only a reload makes systemd read them again.  Anything that
    // cannot be read here leaves systemd as it is.
    void settleFileState(Timeout bound) override
    {
        manager_.setCallTimeout(bound);
        std::optional<std::string> files = manager_.unitFileState(kUnit);
        std::optional<UnitProperties> loaded = files ? manager_.unitProperties(kUnit) : std::nullopt;
        if (loaded && loaded->loadedFileState && *files != *loaded->loadedFileState)
            manager_.reload();
    }

    Answer<UnitState> look(Timeout bound) override
    {
        manager_.setCallTimeout(bound);
        std::optional<UnitProperties> properties = manager_.unitProperties(kUnit);
        if (!properties)
            return failure();
        return stateOf(*properties);
    }

    Answer<bool> enabledForGood(Timeout bound) override
    {
        manager_.setCallTimeout(bound);
        std::optional<std::string> state = manager_.unitFileState(kUnit);
        if (!state)
            return failure();
        return *state == "enabled";
    }

    Answer<std::string> whyMissed(bool stop, const JobResult &result, Timeout bound) override
    {
        manager_.setCallTimeout(bound);
        std::optional<UnitProperties> properties = manager_.unitProperties(kUnit);
        if (!properties)
            return failure();
        const UnitStatus &status = properties->status;
        std::string why;
        if (std::optional<std::string> words = jobEndedBecause(result, kUnit))
            why = *words;
        else if (stop)
            why = stopEndedBecause(status, kUnit);
        else if (result.end == JobEnd::Done || result.end == JobEnd::NotSeen)
            why = notRunningBecause(status, kUnit, startEnd(result, *properties));
        else
            why = jobFailedBecause(result, status.result, kUnit);
        why += seeStatusAndJournal(kUnit);
        if (std::optional<std::string> said = methodSaid(stop ? properties->stopMethod : properties->startMethod))
            why.append(" The unit's method said: ").append(asSentence(*said));
        if (manager_.unitFileState(kUnit).value_or("") == "enabled-runtime")
            why.append(" ").append(kUnit).append(" stays enabled until the next boot (enabled-runtime); 'velkd stop' "
                                                 "ends that.");
        return why;
    }

private:
    Failure failure() const { return {causeOf(manager_.failure()), textOf(manager_.failure())}; }

    Answer<std::string> queued(std::optional<std::string> job)
    {
        if (!job)
            return failure();
        return std::move(*job);
    }

    static StartEnd startEnd(const JobResult &result, const UnitProperties &properties)
    {
        if (result.end == JobEnd::NotSeen)
            return StartEnd::Unseen;
        return properties.conditionFailed ? StartEnd::ConditionFailed : StartEnd::Done;
    }

    // The last line the unit's start or stop method wrote in its last run.
    static std::optional<std::string> methodSaid(const std::optional<MethodRun> &run)
    {
        if (!run)
            return std::nullopt;
        return lastJournalLine(kUnit, run->pid, run->startedAt, "velkd: ", kJournalWait);
    }

    SystemdManager manager_;
};

}  // namespace

Answer<std::unique_ptr<ManagerConnection>> connectToManager(Timeout bound)
{
    BusFailure failure;
    std::optional<SystemdManager> manager = SystemdManager::connect(bound, failure);
    if (!manager)
        return Failure{Cause::NoServer, "cannot reach the service manager: " + failure.message};
    return std::unique_ptr<ManagerConnection>(std::make_unique<SystemdConnection>(std::move(*manager)));
}

}  // namespace smf
