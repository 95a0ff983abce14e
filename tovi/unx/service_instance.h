// The daemon's service instance, as the service management facility names it:
// the tool switches it on and off, the library reports its state, and the
// facility maps it to the unit that stands for it.
#ifndef TOVI_UNX_SERVICE_INSTANCE_H
#define TOVI_UNX_SERVICE_INSTANCE_H

namespace tovi {

inline constexpr char sInstanceName[] = "svc:/network/velkd/udp:default";

}  // namespace tovi

#endif
