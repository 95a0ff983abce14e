// The login name of the effective user.
#include <tovi/port.h>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace {

// getpwuid_r needs room for the whole entry; an entry larger than this is
// taken as not readable.
const std::size_t sLargestEntry = 1 << 20;

std::size_t firstBufferSize()
{
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    return suggested > 0 ? static_cast<std::size_t>(suggested) : 1024;
}

char *copyUserName(uid_t uid)
{
    std::vector<char> buffer(firstBufferSize());
    for (;;) {
        passwd entry{};
        passwd *found = nullptr;
        int rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < sLargestEntry) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr || entry.pw_name == nullptr || entry.pw_name[0] == '\0')
            return nullptr;
        return strdup(entry.pw_name);
    }
}

}  // namespace

extern "C" char *getUserName(void) noexcept
{
    try {
        return copyUserName(geteuid());
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
