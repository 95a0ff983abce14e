// The facility's requests carried out by systemd: the daemon's instance is
// the unit fixed at build time.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "journal_line.h"
#include "last_error.h"
#include "manager_connection.h"
#include "state_name.h"
#include "stop_bound.h"
#include "unit_files_changed.h"
#include "unit_name.h"
#include "unit_words.h"
#include "systemd_manager.h"

namespace smf {
namespace {

using namespace std::chrono_literals;

// How long the journal is given to take in the line a method wrote just
// before it ended.
const auto kJournalWait = 1000ms;

// The change whose job is followed: a start or a stop, until the next boot
// or for good, and when its job was queued (the monotonic clock, in
// microseconds, as systemd's timestamps have it).
struct Change {
    enum Kind { None, Start, Stop } kind = None;
    bool untilReboot = false;
    uint64_t queuedAt = 0;
    bool settled = false;
};

uint64_t monotonicUsec()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

// A line ends as a sentence before the next piece is joined to it.
std::string asSentence(std::string text)
{
    if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?')
        text += '.';
    return text;
}

scf_error_t codeOf(const BusFailure &failure)
{
    const std::string &name = failure.name;
    if (name == "org.freedesktop.DBus.Error.AccessDenied" ||
        name == "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired")
        return SCF_ERROR_PERMISSION_DENIED;
    if (name == "org.freedesktop.systemd1.NoSuchUnit" || name == "org.freedesktop.DBus.Error.FileNotFound" ||
        name == "org.freedesktop.systemd1.UnitMasked" || name == "org.freedesktop.systemd1.LoadFailed")
        return SCF_ERROR_NOT_FOUND;
    if (name.empty() || name == "org.freedesktop.DBus.Error.NoReply" ||
        name == "org.freedesktop.DBus.Error.Disconnected" || name == "org.freedesktop.DBus.Error.Timeout")
        return SCF_ERROR_NO_SERVER;
    return SCF_ERROR_INTERNAL;
}

// "Access denied (org.freedesktop.DBus.Error.AccessDenied)", or the local
// reason alone.
std::string textOf(const BusFailure &failure)
{
    if (failure.name.empty())
        return failure.message;
    return failure.message + " (" + failure.name + ")";
}

class SystemdConnection : public ManagerConnection {
public:
    explicit SystemdConnection(SystemdManager manager) : manager_(std::move(manager)) {}

    void setCallTimeout(Timeout timeout) override { manager_.setCallTimeout(timeout); }

    bool broken() const override { return manager_.broken(); }

    // The unit file is enabled, and the start job queued.  systemd reloads
    // first, as after systemctl enable, for a lasting enable, and where the
    // unit's own files changed on disk since it loaded them: the start then
    // runs what they say.  An enable until the next boot is known to systemd
    // without a reload (is-enabled reads the files; a unit loaded after the
    // change shows it), and the targets learn of its link at systemd's next
    // reload.
    std::optional<std::string> enableInstance(bool untilReboot) override
    {
        change_ = {};
        if (!noted(manager_.enableUnitFile(kUnit, untilReboot)))
            return std::nullopt;
        const bool reload = !untilReboot || unitFilesChanged(manager_, kUnit);
        if (reload && !noted(manager_.reload()))
            return std::nullopt;
        return queued(Change::Start, untilReboot, manager_.startUnit(kUnit));
    }

    std::optional<std::string> disableInstance(bool untilReboot) override
    {
        change_ = {};
        // A lasting disable ends a temporary enable as well: the runtime
        // link would otherwise keep the unit switched on until the next boot.
        bool disabled = manager_.disableUnitFile(kUnit, true);
        if (!untilReboot)
            disabled = disabled && manager_.disableUnitFile(kUnit, false) && manager_.reload();
        if (!noted(disabled))
            return std::nullopt;
        return queued(Change::Stop, untilReboot, manager_.stopUnit(kUnit));
    }

    std::optional<std::string> waitForJob(const std::string &job, Timeout timeout) override
    {
        std::optional<JobResult> result = manager_.waitForJob(job, timeout);
        noted(result.has_value());
        if (result && !result->empty())
            settle();
        return result;
    }

    const char *instanceState() override
    {
        std::optional<UnitStatus> status = manager_.unitStatus(kUnit);
        if (!noted(status.has_value()))
            return nullptr;
        const char *name = stateName(*status);
        if (name == nullptr)
            setLastError(SCF_ERROR_NOT_FOUND, std::string("Unit ") + kUnit + " not found.");
        return name;
    }

    std::optional<std::string> describeState() override
    {
        std::optional<UnitStatus> status = manager_.unitStatus(kUnit);
        if (!noted(status.has_value()))
            return std::nullopt;
        const std::string unit = kUnit;
        if (status->loadState != "loaded" && status->loadState != "masked")
            return unit + " is not loaded (" + status->loadState + ")";
        std::string text = unit + " is " + (status->loadState == "masked" ? "masked, " : "") + status->activeState +
                           " (" + status->subState + ")";
        if (!status->jobType.empty())
            text += " with its " + status->jobType + " job queued";
        return text;
    }

    std::optional<bool> enabledForGood() override
    {
        std::optional<std::string> state = manager_.unitFileState(kUnit);
        if (!noted(state.has_value()))
            return std::nullopt;
        return *state == "enabled";
    }

    std::optional<std::string> stateReason() override
    {
        std::optional<UnitStatus> status = manager_.unitStatus(kUnit);
        if (!noted(status.has_value()))
            return std::nullopt;
        const char *name = stateName(*status);
        const std::string state = name != nullptr ? name : "";
        if (state != "maintenance" && state != "disabled")
            return std::nullopt;
        return notRunningBecause(*status, kUnit, StartEnd::NotFollowed) + seeStatusAndJournal(kUnit);
    }

    std::optional<std::string> jobEndReason(const std::string &result) override
    {
        std::optional<UnitStatus> status = manager_.unitStatus(kUnit);
        if (!noted(status.has_value()))
            return std::nullopt;
        std::string why;
        if (change_.kind == Change::Stop && (result == "done" || result == "ended" || result == "failed"))
            why = stopEndedBecause(*status, kUnit);
        else if (result == "done" || result == "ended")
            why = notRunningBecause(*status, kUnit, startEnd(result));
        else
            why = jobEndedBecause(result, status->result, kUnit);
        why += seeStatusAndJournal(kUnit);
        if (std::optional<std::string> said = methodSaid())
            why.append(" The unit's method said: ").append(asSentence(*said));
        if (manager_.unitFileState(kUnit).value_or("") == "enabled-runtime")
            why.append(" ").append(kUnit).append(" stays enabled until the next boot (enabled-runtime); 'velkd stop' "
                                                 "ends that.");
        return why;
    }

    std::optional<Timeout> stopBound() override
    {
        std::optional<uint64_t> timeout = manager_.stopTimeout(kUnit);
        if (!noted(timeout.has_value()))
            return std::nullopt;
        return smf::stopBound(*timeout);
    }

    // The unit's own timestamps decide, not a look taken before the stop,
    // so that every caller of the same job reads the same.
    std::optional<bool> failedByStop() override
    {
        if (change_.kind != Change::Stop)
            return false;
        std::optional<UnitTimes> times = manager_.unitTimes(kUnit);
        if (!noted(times.has_value()))
            return std::nullopt;
        const bool cameUp = times->activeEnter != 0 && times->activeEnter >= times->inactiveExit;
        return cameUp && times->inactiveEnter >= change_.queuedAt;
    }

private:
    std::optional<std::string> queued(Change::Kind kind, bool untilReboot, std::optional<std::string> job)
    {
        if (!noted(job.has_value()))
            return std::nullopt;
        change_ = {kind, untilReboot, monotonicUsec(), false};
        return job;
    }

    // A unit that systemd kept loaded through a change until the next boot
    // (one that failed, or one a target wants since an earlier reload) still
    // shows the file state it had, and the targets' wants that the link
    // gave: only a reload makes systemd read them again.  Anything that
    // cannot be read here leaves systemd as it is.
    void settle()
    {
        if (change_.kind == Change::None || !change_.untilReboot || change_.settled)
            return;
        change_.settled = true;
        std::optional<std::string> files = manager_.unitFileState(kUnit);
        std::optional<std::string> loaded = manager_.loadedFileState(kUnit);
        if (files && loaded && *files != *loaded)
            manager_.reload();
    }

    StartEnd startEnd(const std::string &result)
    {
        if (result == "ended")
            return StartEnd::Unseen;
        return manager_.conditionFailed(kUnit).value_or(false) ? StartEnd::ConditionFailed : StartEnd::Done;
    }

    // The last line the unit's start or stop method wrote, from the
    // journal of this invocation of the unit.
    std::optional<std::string> methodSaid()
    {
        std::optional<std::string> invocation = manager_.invocationId(kUnit);
        if (!invocation)
            return std::nullopt;
        return lastJournalLine(*invocation, "velkd: ", kJournalWait);
    }

    // Passes ok through; a failure notes what systemd answered.
    bool noted(bool ok)
    {
        if (!ok)
            setLastError(codeOf(manager_.failure()), textOf(manager_.failure()));
        return ok;
    }

    SystemdManager manager_;
    Change change_;
};

}  // namespace

std::unique_ptr<ManagerConnection> connectToManager(Timeout timeout)
{
    BusFailure failure;
    std::optional<SystemdManager> manager = SystemdManager::connect(timeout, failure);
    if (!manager) {
        setLastError(SCF_ERROR_NO_SERVER, "cannot reach the service manager: " + failure.message);
        return nullptr;
    }
    return std::make_unique<SystemdConnection>(std::move(*manager));
}

}  // namespace smf
