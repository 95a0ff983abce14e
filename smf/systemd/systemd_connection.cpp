// The facility's requests carried out by systemd: the daemon's instance is
// the unit fixed at build time.
#include <utility>

#include "last_error.h"
#include "manager_connection.h"
#include "state_name.h"
#include "systemd_manager.h"

namespace smf {
namespace {

const char *const kUnit = VELK_SYSTEMD_UNIT;

scf_error_t codeOf(const BusFailure &failure)
{
    const std::string &name = failure.name;
    if (name == "org.freedesktop.DBus.Error.AccessDenied" ||
        name == "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired")
        return SCF_ERROR_PERMISSION_DENIED;
    if (name == "org.freedesktop.systemd1.NoSuchUnit" || name == "org.freedesktop.DBus.Error.FileNotFound" ||
        name == "org.freedesktop.systemd1.UnitMasked")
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

// systemctl's words for a service's result, after "Job for <unit> failed";
// nothing for a result it has no words for.
std::string failedBecause(const std::string &result)
{
    static const struct {
        const char *result;
        const char *because;
    } words[] = {
        {"exit-code", " because the control process exited with error code"},
        {"signal", " because a fatal signal was delivered to the control process"},
        {"core-dump", " because a fatal signal was delivered causing the control process to dump core"},
        {"timeout", " because a timeout was exceeded"},
        {"start-limit-hit", " because it was restarted too often"},
        {"resources", " because of unavailable resources or another system error"},
        {"oom-kill", " because the control process was killed by the out-of-memory killer"},
        {"protocol", " because the service did not take the steps required by its unit configuration"},
    };
    for (const auto &word : words)
        if (result == word.result)
            return word.because;
    return "";
}

class SystemdConnection : public ManagerConnection {
public:
    explicit SystemdConnection(SystemdManager manager) : manager_(std::move(manager)) {}

    // The unit file is enabled or disabled and systemd reloaded, so that the
    // unit's UnitFileState follows; then the job is queued.
    bool enableInstance(bool untilReboot) override
    {
        return noted(manager_.enableUnitFile(kUnit, untilReboot) && manager_.reload() && manager_.startUnit(kUnit));
    }

    bool disableInstance(bool untilReboot) override
    {
        // A lasting disable ends a temporary enable as well: the runtime
        // link would otherwise keep the unit switched on until the next boot.
        bool disabled = manager_.disableUnitFile(kUnit, true);
        if (!untilReboot)
            disabled = disabled && manager_.disableUnitFile(kUnit, false);
        return noted(disabled && manager_.reload() && manager_.stopUnit(kUnit));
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
        const std::string unit = kUnit;
        std::string reason;
        if (status->assertFailed && status->activeState == "inactive")
            reason = "Assertion failed on job for " + unit + ".";
        else if (state == "maintenance")
            reason = "Job for " + unit + " failed" + failedBecause(status->result) + ".";
        else
            // systemd forgets an inactive unit that nothing refers to, and
            // with it which check stopped the job.
            reason = "The start job for " + unit +
                     " ended without starting it: an Assert or Condition of the unit failed, or a unit it needs did "
                     "not start.";
        return reason + " See 'systemctl status " + unit + "' and 'journalctl -u " + unit + "' for details.";
    }

private:
    // Passes ok through; a failure notes what systemd answered.
    bool noted(bool ok)
    {
        if (!ok)
            setLastError(codeOf(manager_.failure()), textOf(manager_.failure()));
        return ok;
    }

    SystemdManager manager_;
};

}  // namespace

std::unique_ptr<ManagerConnection> connectToManager()
{
    BusFailure failure;
    std::optional<SystemdManager> manager = SystemdManager::connect(failure);
    if (!manager) {
        setLastError(SCF_ERROR_NO_SERVER, "cannot reach the service manager: " + failure.message);
        return nullptr;
    }
    return std::make_unique<SystemdConnection>(std::move(*manager));
}

}  // namespace smf
