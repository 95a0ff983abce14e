// Service control of the daemon's instance, carried out by systemd.
#include "libscf.h"

#include <cstdlib>
#include <cstring>

#include "instance.h"
#include "state_name.h"
#include "systemd_manager.h"

namespace {

using smf::SystemdManager;

bool validFlags(int flags)
{
    return flags == 0 || flags == SMF_TEMPORARY;
}

// The enable or disable of the unit file and the reload that makes systemd
// see it, then the job that makes the unit follow.  systemd only has to
// accept the job: the tool does the waiting.
int changeInstance(const char *fmri, int flags, bool enable) noexcept
{
    try {
        std::optional<std::string> unit = smf::unitOfInstance(fmri);
        if (!unit || !validFlags(flags))
            return -1;
        std::optional<SystemdManager> manager = SystemdManager::connect();
        if (!manager)
            return -1;
        const bool runtime = flags == SMF_TEMPORARY;
        if (enable)
            return manager->enableUnitFile(*unit, runtime) && manager->reload() && manager->startUnit(*unit) ? 0 : -1;
        // A lasting disable ends a temporary enable as well: the runtime
        // link would otherwise keep the unit switched on until the next boot.
        bool disabled = manager->disableUnitFile(*unit, true);
        if (!runtime)
            disabled = disabled && manager->disableUnitFile(*unit, false);
        return disabled && manager->reload() && manager->stopUnit(*unit) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

}  // namespace

extern "C" int smf_enable_instance(const char *fmri, int flags)
{
    return changeInstance(fmri, flags, true);
}

extern "C" int smf_disable_instance(const char *fmri, int flags)
{
    return changeInstance(fmri, flags, false);
}

extern "C" char *smf_get_state(const char *fmri)
{
    try {
        std::optional<std::string> unit = smf::unitOfInstance(fmri);
        if (!unit)
            return nullptr;
        std::optional<SystemdManager> manager = SystemdManager::connect();
        if (!manager)
            return nullptr;
        std::optional<smf::UnitStatus> status = manager->unitStatus(*unit);
        const char *name = status ? smf::stateName(*status) : nullptr;
        return name != nullptr ? ::strdup(name) : nullptr;
    } catch (...) {
        return nullptr;
    }
}
