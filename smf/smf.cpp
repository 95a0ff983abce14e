// Service control of the daemon's instance, carried out by the service
// manager the backend connects to.
#include "libscf.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "instance.h"
#include "last_error.h"
#include "manager_connection.h"

namespace {

using smf::ManagerConnection;

bool validFlags(int flags)
{
    return flags == 0 || flags == SMF_TEMPORARY;
}

// The connection for a call on fmri, or null with the reason noted.
std::unique_ptr<ManagerConnection> connectFor(const char *fmri)
{
    if (!smf::isDaemonInstance(fmri)) {
        smf::setLastError(SCF_ERROR_INVALID_ARGUMENT, "unknown service instance");
        return nullptr;
    }
    return smf::connectToManager();
}

// The service manager only has to accept the job: the tool does the waiting.
int changeInstance(const char *fmri, int flags, bool enable) noexcept
{
    try {
        if (!validFlags(flags)) {
            smf::setLastError(SCF_ERROR_INVALID_ARGUMENT, "unknown flags");
            return -1;
        }
        std::unique_ptr<ManagerConnection> manager = connectFor(fmri);
        if (!manager)
            return -1;
        const bool untilReboot = flags == SMF_TEMPORARY;
        const bool accepted = enable ? manager->enableInstance(untilReboot) : manager->disableInstance(untilReboot);
        return accepted ? 0 : -1;
    } catch (const std::bad_alloc &) {
        smf::setLastError(SCF_ERROR_NO_MEMORY, "out of memory");
        return -1;
    } catch (...) {
        smf::setLastError(SCF_ERROR_INTERNAL, "unexpected failure");
        return -1;
    }
}

char *copyOf(const char *text)
{
    char *copy = text != nullptr ? ::strdup(text) : nullptr;
    if (text != nullptr && copy == nullptr)
        smf::setLastError(SCF_ERROR_NO_MEMORY, "out of memory");
    return copy;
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
        std::unique_ptr<ManagerConnection> manager = connectFor(fmri);
        return manager ? copyOf(manager->instanceState()) : nullptr;
    } catch (...) {
        smf::setLastError(SCF_ERROR_INTERNAL, "unexpected failure");
        return nullptr;
    }
}

extern "C" char *smf_get_state_reason(const char *fmri)
{
    try {
        std::unique_ptr<ManagerConnection> manager = connectFor(fmri);
        std::optional<std::string> reason = manager ? manager->stateReason() : std::nullopt;
        return reason ? copyOf(reason->c_str()) : nullptr;
    } catch (...) {
        smf::setLastError(SCF_ERROR_INTERNAL, "unexpected failure");
        return nullptr;
    }
}
