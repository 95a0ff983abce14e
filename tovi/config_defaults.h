// The built-in defaults of the integer settings: the store falls back on them,
// and so does a wait whose timeout the store cannot give.
#ifndef TOVI_CONFIG_DEFAULTS_H
#define TOVI_CONFIG_DEFAULTS_H

#include "call_bound.h"

namespace tovi {

inline constexpr int sDefaultDaemonPort = 3809;
// milliseconds: as long as any call waits for an answer by default
inline constexpr int sDefaultTransactionTimeout = static_cast<int>(smf::kDefaultCallTimeout.count());

}  // namespace tovi

#endif
