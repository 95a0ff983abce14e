// Opening a file that must be a regular file, without ever blocking on
// something else put in its place.
#ifndef BASE_REGULAR_FILE_H
#define BASE_REGULAR_FILE_H

#include <sys/types.h>

#include <optional>

#include "unique_fd.h"

// Why a file was not opened.
enum class FileRefusal {
    None,        // opened
    Absent,      // nothing of that name (error ENOENT or ENOTDIR)
    Error,       // stat or open failed with error
    NotRegular,  // a FIFO, a device, a directory, a socket
    OtherOwner,  // a regular file of another user
    Replaced,    // what was opened is not the file looked at
};

struct RegularFile {
    UniqueFd fd;  // open only when refusal is None
    FileRefusal refusal = FileRefusal::None;
    int error = 0;  // the errno behind Absent and Error
    off_t size = 0;  // the opened file's size as fstat gave it

    bool opened() const { return fd.valid(); }
};

// Opens path for reading when it is a regular file (a symbolic link to one
// included), owned by owner when one is given; otherwise says why not.  A
// FIFO would block the open and the read, and a device may never end, so
// the file is looked at before the open, which does not block and makes no
// terminal the controlling one, and what was opened must be the file looked
// at.  The descriptor stays non-blocking: that changes nothing for a file on
// disk, and a read of a file of the kernel's that calls itself regular then
// fails (EAGAIN) instead of waiting for data.
RegularFile openRegularFile(const char *path, std::optional<uid_t> owner = std::nullopt);

// The refusal in words, for a line that says why a file was passed over:
// "not a regular file", the text of the error, ...; "" for None and
// OtherOwner, whose words name the owner that was wanted.
const char *refusalText(const RegularFile &file);

#endif
