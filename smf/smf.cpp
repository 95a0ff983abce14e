// The facility's service control calls of its C face, each on a connection
// of its own, bounded by the facility's default.
#include "libscf.h"

#include <cstring>

#include "instance.h"
#include "last_error.h"
#include "service_manager_api.h"

namespace {

bool validFlags(int flags)
{
    // The flags are compared as a whole, not bit by bit: SMF_TEMPORARY together with another bit
    // is refused.
    return flags == 0 || flags == SMF_TEMPORARY;
}

// The service manager only has to accept the job.
int changeInstance(const char *fmri, int flags, smf::ServiceChange::Kind kind) noexcept
{
    if (!smf::isDaemonInstance(fmri))
        return smf::refuse(SCF_ERROR_INVALID_ARGUMENT);
    if (!validFlags(flags))
        return smf::refuse(SCF_ERROR_INVALID_ARGUMENT);
    // The change is destroyed on return without waitForEnd being called, so 0 means that the job
    // was accepted, not that the instance has come up or gone down.
    smf::Answer<smf::ServiceChange> change =
        smf::changeService(kind, flags == SMF_TEMPORARY, smf::kDefaultCallTimeout);
    return change ? 0 : smf::refuse(change.failure());
}

const char *nameOf(smf::Phase phase)
{
    // There is no default label, so a compiler that checks enum switches can point out a Phase
    // added without a name. Gone leaves the switch and gives null, which stateName turns into
    // SCF_ERROR_NOT_FOUND.
    switch (phase) {
    case smf::Phase::Online: return "online";
    case smf::Phase::Offline: return "offline";
    case smf::Phase::Disabled: return "disabled";
    case smf::Phase::Maintenance: return "maintenance";
    case smf::Phase::Uninitialized: return "uninitialized";
    case smf::Phase::Gone: break;
    }
    return nullptr;
}

// The instance's state name, or null with why noted.
const char *stateName(const char *fmri) noexcept
{
    if (!smf::isDaemonInstance(fmri)) {
        smf::refuse(SCF_ERROR_INVALID_ARGUMENT);
        return nullptr;
    }
    smf::Answer<smf::UnitState> state = smf::lookAtInstance(smf::kDefaultCallTimeout);
    if (!state) {
        smf::refuse(state.failure());
        return nullptr;
    }
    const char *name = nameOf(state->phase);
    if (name == nullptr)
        smf::refuse(SCF_ERROR_NOT_FOUND);
    return name;
}

}  // namespace

extern "C" int smf_enable_instance(const char *fmri, int flags)
{
    return changeInstance(fmri, flags, smf::ServiceChange::Kind::Start);
}

extern "C" int smf_disable_instance(const char *fmri, int flags)
{
    return changeInstance(fmri, flags, smf::ServiceChange::Kind::Stop);
}

extern "C" char *smf_get_state(const char *fmri)
{
    const char *name = stateName(fmri);
    if (name == nullptr)
        return nullptr;
    // The name is a string literal; the copy gives the caller memory of its own, to be released
    // with free.
    char *copy = ::strdup(name);
    if (copy == nullptr)
        smf::refuse(SCF_ERROR_NO_MEMORY);
    return copy;
}
