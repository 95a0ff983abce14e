#include "service_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "deadline.h"

const char *const kServiceLockDir = "/run/velkd";

namespace {

using namespace std::chrono_literals;

// How often a held lock is tried again.
const auto kRetryPause = 50ms;
// Longer escaped names are replaced by a hash of the directory.
const std::size_t kLongestName = 200;

// what, with the text of error: the caller keeps errno before it builds
// what, whose allocations may change it.
std::string withError(const std::string &what, int error)
{
    return what + ": " + std::strerror(error);
}

// The directory in the way systemd escapes a path into a unit name: the
// slashes at both ends dropped, the inner ones turned into "-", and every
// byte but letters, digits, ":", "_" and an inner "." written as \xNN.
std::string escapedPath(const std::string &path)
{
    std::size_t begin = path.find_first_not_of('/');
    std::size_t end = path.find_last_not_of('/');
    if (begin == std::string::npos)
        return "-";
    std::string name;
    for (std::size_t i = begin; i <= end; ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (c == '/') {
            name += '-';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
                   c == '_' || (c == '.' && i != begin)) {
            name += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            name += hex;
        }
    }
    return name;
}

// 64-bit FNV-1a, for a directory too long to escape into a file name.
std::string hashedPath(const std::string &path)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : path) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return std::string("hash-") + text;
}

// The lock directory, made when it is missing; refused unless it is a
// directory of root's that only root may write.
UniqueFd openLockDirectory(const std::string &directory, std::string &failure)
{
    if (::mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) {
        const int error = errno;
        failure = withError("the lock directory " + directory + " could not be made", error);
        return {};
    }
    UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    if (!dir.valid() || ::fstat(dir.get(), &st) != 0) {
        const int error = errno;
        failure = withError("the lock directory " + directory + " could not be opened", error);
        return {};
    }
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        failure = "the lock directory " + directory + " is not root's alone";
        return {};
    }
    return dir;
}

// The lock file, made when it is missing; refused unless it is a regular
// file of root's with one link that nobody else may use.
UniqueFd openLockFile(const UniqueFd &dir, const std::string &path, const std::string &name, std::string &failure)
{
    UniqueFd file(::openat(dir.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                           0600));
    struct stat st{};
    if (!file.valid() || ::fstat(file.get(), &st) != 0) {
        const int error = errno;
        failure = withError("the lock file " + path + " could not be opened", error);
        return {};
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1 || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        failure = "the lock file " + path + " is not a regular file of root's alone";
        return {};
    }
    return file;
}

}  // namespace

std::string serviceLockName(const std::string &propertiesDir)
{
    std::string name = escapedPath(propertiesDir);
    if (name.size() > kLongestName)
        name = hashedPath(propertiesDir);
    return name + ".lock";
}

ServiceLock takeServiceLock(const std::string &directory, const std::string &name, std::chrono::milliseconds within)
{
    const Deadline deadline(within);
    const std::string path = directory + "/" + name;
    ServiceLock lock;
    UniqueFd dir = openLockDirectory(directory, lock.failure);
    if (!dir.valid())
        return lock;
    UniqueFd file = openLockFile(dir, path, name, lock.failure);
    if (!file.valid())
        return lock;
    for (;;) {
        if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
            lock.file = std::move(file);
            return lock;
        }
        const int error = errno;
        if (error != EWOULDBLOCK && error != EINTR) {
            lock.failure = withError("the lock file " + path + " could not be locked", error);
            return lock;
        }
        if (deadline.passed()) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(within).count();
            lock.failure = "another svcStart or svcStop of this daemon still held " + path + " after " +
                           std::to_string(seconds) + " s";
            return lock;
        }
        deadline.pause(kRetryPause);
    }
}
