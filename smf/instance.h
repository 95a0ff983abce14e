// The one service instance the facility knows and the unit that stands for it.
#ifndef SMF_INSTANCE_H
#define SMF_INSTANCE_H

#include <optional>
#include <string>

namespace smf {

// The systemd unit of the daemon's instance name; nullopt for any other text
// (null included).
std::optional<std::string> unitOfInstance(const char *fmri);

}  // namespace smf

#endif
