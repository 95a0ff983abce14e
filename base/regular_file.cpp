#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

RegularFile refused(FileRefusal why, int error = 0)
{
    RegularFile file;
    file.refusal = why;
    file.error = error;
    return file;
}

RegularFile failed(int error)
{
    return refused(error == ENOENT || error == ENOTDIR ? FileRefusal::Absent : FileRefusal::Error, error);
}

}  // namespace

RegularFile openRegularFile(const char *path, std::optional<uid_t> owner)
{
    struct stat before{};
    if (::stat(path, &before) != 0)
        return failed(errno);
    if (!S_ISREG(before.st_mode))
        return refused(FileRefusal::NotRegular);
    if (owner && before.st_uid != *owner)
        return refused(FileRefusal::OtherOwner);
    RegularFile file;
    file.fd.reset(::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!file.fd.valid())
        return failed(errno);
    struct stat after{};
    if (::fstat(file.fd.get(), &after) != 0)
        return refused(FileRefusal::Error, errno);
    if (after.st_dev != before.st_dev || after.st_ino != before.st_ino)
        return refused(FileRefusal::Replaced);
    file.size = after.st_size;
    return file;
}

const char *refusalText(const RegularFile &file)
{
    switch (file.refusal) {
    case FileRefusal::Absent:
    case FileRefusal::Error: return std::strerror(file.error);
    case FileRefusal::NotRegular: return "not a regular file";
    case FileRefusal::Replaced: return "replaced while it was opened";
    case FileRefusal::None:
    case FileRefusal::OtherOwner: break;
    }
    return "";
}
