// The daemon's service instance, as the service management facility names
// it: the tool switches it on and off, the library reports its state, and the
// facility maps it to what stands for it on this host.
#ifndef SMF_INSTANCE_NAME_H
#define SMF_INSTANCE_NAME_H

namespace smf {

inline constexpr char sInstanceName[] = "svc:/network/velkd/udp:default";

}  // namespace smf

#endif
