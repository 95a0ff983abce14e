// The UTC timestamp text behind getTimestamp.
#ifndef TOVI_TIMESTAMP_H
#define TOVI_TIMESTAMP_H

#include <ctime>

namespace tovi {

// "YYYYMMDDhhmmssZ" for the clock reading when, in a new 16-byte block the
// caller frees; null for the reading 0, a reading that cannot be broken down
// into UTC fields, a year that does not fit the text, or no memory.
char *formatTimestamp(std::time_t when);

}  // namespace tovi

#endif
