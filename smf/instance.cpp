/*
 * Matches a name against the one known instance; null is false.
 */
#include "instance.h"

#include <cstring>

#include "instance_name.h"

namespace smf {

bool isDaemonInstance(const char *fmri)
{
    return fmri != nullptr && std::strcmp(fmri, sInstanceName) == 0;
}

}  // namespace smf
