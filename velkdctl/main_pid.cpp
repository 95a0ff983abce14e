#include "main_pid.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "service_manager.h"
#include "unique_fd.h"

namespace {

using namespace std::chrono_literals;

// How often /proc is read where the kernel has no process descriptors.
const auto kProcPause = 100ms;

// A descriptor of process pid; -1 with errno set when there is none.
int openProcess(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// Process pid's state letter from /proc ('R', 'S', 'T', 'Z', ...); '\0'
// when it has no entry, '?' when the entry cannot be read as one.
char procState(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return '\0';
    char buf[512];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0)
        return '\0';
    const std::string_view text(buf, static_cast<size_t>(n));
    // "PID (comm) S ...": the command may hold spaces and parentheses, the
    // state follows the last ')'.
    const auto close = text.rfind(')');
    if (close == std::string_view::npos || close + 2 >= text.size())
        return '?';
    return text[close + 2];
}

// Whether process pid has ended: no entry, or a zombie.
bool endedInProc(pid_t pid)
{
    const char state = procState(pid);
    return state == '\0' || state == 'Z' || state == 'X';
}

// A stopped process cannot end by itself: systemd's SIGTERM, which comes
// with SIGCONT, ends it.
bool stopped(pid_t pid)
{
    const char state = procState(pid);
    return state == 'T' || state == 't';
}

bool awaitInProc(pid_t pid, const Deadline &deadline)
{
    for (;;) {
        if (endedInProc(pid))
            return true;
        if (deadline.passed())
            return false;
        deadline.pause(kProcPause);
    }
}

}  // namespace

std::optional<pid_t> mainPidOfEnvironment()
{
    const char *text = std::getenv("MAINPID");
    if (text == nullptr)
        return std::nullopt;
    const std::string_view digits(text);
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0)
        return std::nullopt;
    return pid;
}

bool awaitProcessEnd(pid_t pid, const Deadline &deadline)
{
    const int fd = openProcess(pid);
    if (fd < 0) {
        if (errno == ESRCH)
            return true;
        return awaitInProc(pid, deadline);
    }
    // The descriptor turns readable once the process has ended.
    const int ready = pollUntil(fd, POLLIN, deadline);
    ::close(fd);
    if (ready < 0)
        return awaitInProc(pid, deadline);
    return ready > 0;
}

void awaitUnitMainProcess(const Deadline &deadline)
{
    const std::optional<pid_t> pid = mainPidOfEnvironment();
    if (!pid || *pid == ::getpid())
        return;
    std::string why;
    const std::optional<bool> asMethod = osRunningAsMethod(why);
    if (!asMethod || !*asMethod || stopped(*pid))
        return;
    awaitProcessEnd(*pid, deadline);
}
