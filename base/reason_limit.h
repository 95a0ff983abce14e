// How long a text that says why something failed may grow: the tool's
// reason line shows no more, so nothing that feeds it keeps more.
#ifndef BASE_REASON_LIMIT_H
#define BASE_REASON_LIMIT_H

#include <cstddef>

// The longest reason written, in bytes after escaping.
inline constexpr std::size_t kReasonLimit = 512;

#endif
