// The facility's requests carried out by systemd: the daemon's instance is
// the unit fixed at build time.
#include <algorithm>
#include <utility>

#include "journal_line.h"
#include "last_error.h"
#include "manager_connection.h"
#include "state_name.h"
#include "unit_words.h"
#include "systemd_manager.h"

namespace smf {
namespace {

using namespace std::chrono_literals;

const char *const kUnit = VELK_SYSTEMD_UNIT;
// How long the journal is given to take in the line a method wrote just
// before it ended.
const auto kJournalWait = 1000ms;
// A stop by the unit's own timeouts: its stop method, then SIGTERM to what
// is left, then SIGKILL, each bounded by TimeoutStopSec; and a margin.
const int kStopPhases = 3;
const auto kStopMargin = 2000ms;
const auto kLongestStop = 600000ms;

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

    // The unit file is enabled or disabled and systemd reloaded, so that the
    // unit's UnitFileState follows; then the job is queued.
    std::optional<std::string> enableInstance(bool untilReboot) override
    {
        if (!noted(manager_.enableUnitFile(kUnit, untilReboot) && manager_.reload()))
            return std::nullopt;
        return notedJob(manager_.startUnit(kUnit));
    }

    std::optional<std::string> disableInstance(bool untilReboot) override
    {
        // A lasting disable ends a temporary enable as well: the runtime
        // link would otherwise keep the unit switched on until the next boot.
        bool disabled = manager_.disableUnitFile(kUnit, true);
        if (!untilReboot)
            disabled = disabled && manager_.disableUnitFile(kUnit, false);
        if (!noted(disabled && manager_.reload()))
            return std::nullopt;
        return notedJob(manager_.stopUnit(kUnit));
    }

    std::optional<std::string> waitForJob(const std::string &job, Timeout timeout) override
    {
        std::optional<JobResult> result = manager_.waitForJob(job, timeout);
        noted(result.has_value());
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
        if (status->loadState != "loaded")
            return unit + " is " + (status->loadState == "masked" ? "masked" : "not loaded (" + status->loadState + ")");
        return unit + " is " + status->activeState + " (" + status->subState + ")";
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
        return notRunningBecause(*status, kUnit) + seeStatusAndJournal(kUnit);
    }

    std::optional<std::string> jobEndReason(const std::string &result) override
    {
        std::optional<UnitStatus> status = manager_.unitStatus(kUnit);
        if (!noted(status.has_value()))
            return std::nullopt;
        std::string why = result == "done" || result == "ended" ? notRunningBecause(*status, kUnit)
                                                                : jobEndedBecause(result, status->result, kUnit);
        why += seeStatusAndJournal(kUnit);
        if (std::optional<std::string> said = methodSaid())
            why.append(" The unit's method said: ").append(*said);
        if (manager_.unitFileState(kUnit).value_or("") == "enabled-runtime")
            why.append(" ").append(kUnit).append(" stays enabled until the next boot (enabled-runtime); 'velkd stop' "
                                                 "ends that.");
        return why;
    }

    std::optional<Timeout> stopBound() override
    {
        std::optional<std::chrono::microseconds> timeout = manager_.stopTimeout(kUnit);
        if (!noted(timeout.has_value()))
            return std::nullopt;
        const auto phase = std::chrono::duration_cast<Timeout>(*timeout);
        return std::min<Timeout>(kLongestStop, phase * kStopPhases + kStopMargin);
    }

private:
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

    std::optional<std::string> notedJob(std::optional<std::string> job)
    {
        noted(job.has_value());
        return job;
    }

    SystemdManager manager_;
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
