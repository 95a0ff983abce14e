#include "instance.h"

#include <cstring>

namespace smf {
namespace {
const char *const kDaemonInstance = "svc:/network/velkd/udp:default";
}  // namespace

std::optional<std::string> unitOfInstance(const char *fmri)
{
    if (fmri == nullptr || std::strcmp(fmri, kDaemonInstance) != 0)
        return std::nullopt;
    return std::string(VELK_SYSTEMD_UNIT);
}

}  // namespace smf
