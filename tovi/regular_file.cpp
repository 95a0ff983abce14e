#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

UniqueFd openRegularFile(const char *path, std::optional<uid_t> owner)
{
    struct stat before{};
    if (::stat(path, &before) != 0 || !S_ISREG(before.st_mode) || (owner && before.st_uid != *owner))
        return {};
    UniqueFd file(::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat after{};
    if (!file.valid() || ::fstat(file.get(), &after) != 0 || after.st_dev != before.st_dev ||
        after.st_ino != before.st_ino)
        return {};
    return file;
}
