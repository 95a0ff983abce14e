#include "instance.h"

#include <cstring>

#include "unx/service_instance.h"

namespace smf {

std::optional<std::string> unitOfInstance(const char *fmri)
{
    if (fmri == nullptr || std::strcmp(fmri, tovi::sInstanceName) != 0)
        return std::nullopt;
    return std::string(VELK_SYSTEMD_UNIT);
}

}  // namespace smf
