// The exported queries of the daemon's service instance.
#include <tovi/service.h>

#include "instance_name.h"
#include "libscf.h"

#include <cstdlib>
#include <cstring>

using smf::sInstanceName;

extern "C" int isServiceEnabled(void) noexcept
{
    char *state = smf_get_state(sInstanceName);
    if (state == nullptr)
        return 0;
    // Any state text other than "disabled" counts as enabled, so "offline" or "maintenance" gives
    // 1 too; a state that cannot be read has already given 0.
    const int enabled = std::strcmp(state, "disabled") != 0 ? 1 : 0;
    std::free(state);
    return enabled;
}

extern "C" int isDaemonEnabled(void) noexcept
{
    return isServiceEnabled();
}

extern "C" int startDaemon(void) noexcept
{
    return 1;
}
