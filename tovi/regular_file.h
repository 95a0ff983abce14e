// Opening a file that must be a regular file, without ever blocking on
// something else put in its place.
#ifndef TOVI_REGULAR_FILE_H
#define TOVI_REGULAR_FILE_H

#include <sys/types.h>

#include <optional>

#include "unique_fd.h"

// Opens path for reading when it is a regular file (a symbolic link to one
// included), owned by owner when one is given; an invalid descriptor
// otherwise.  A FIFO would block the open and the read, and a device may
// never end, so the file is looked at before the open, which does not block
// and makes no terminal the controlling one, and what was opened must be
// the file looked at.  The descriptor stays non-blocking: that changes
// nothing for a file on disk, and a file of the kernel's that calls itself
// regular then ends the read instead of waiting for data.
UniqueFd openRegularFile(const char *path, std::optional<uid_t> owner = std::nullopt);

#endif
