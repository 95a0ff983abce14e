// How long a call waits for an answer when its caller has no bound of its
// own to give: the service facility's C calls, and velkd and the library
// when the settings name no TransactionTimeout.
#ifndef SMF_CALL_BOUND_H
#define SMF_CALL_BOUND_H

#include <chrono>

namespace smf {

inline constexpr std::chrono::milliseconds kDefaultCallTimeout{10000};

}  // namespace smf

#endif
