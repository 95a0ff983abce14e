// The unit that stands for the daemon's service instance on this host,
// fixed at build time.
#ifndef SMF_SYSTEMD_UNIT_NAME_H
#define SMF_SYSTEMD_UNIT_NAME_H

namespace smf {

inline constexpr char kUnit[] = VELK_SYSTEMD_UNIT;

}  // namespace smf

#endif
