// The built-in defaults of the integer settings: the store falls back on them,
// and so does a wait whose timeout the store cannot give.
#ifndef TOVI_CONFIG_DEFAULTS_H
#define TOVI_CONFIG_DEFAULTS_H

namespace tovi {

inline constexpr int sDefaultDaemonPort = 3809;
inline constexpr int sDefaultTransactionTimeout = 10000;  // milliseconds

}  // namespace tovi

#endif
