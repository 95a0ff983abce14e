#include "support/private_namespaces.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "unique_fd.h"

namespace fs = std::filesystem;

namespace {

std::string failed(const std::string &what)
{
    const int error = errno;
    return what + ": " + std::strerror(error);
}

// True when path lies inside dir (and is not dir itself).
bool inside(const fs::path &path, const fs::path &dir)
{
    const fs::path relative = path.lexically_normal().lexically_relative(dir.lexically_normal());
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

bool insideBuildTree(const fs::path &dir) { return inside(dir, VELK_TEST_BINARY_DIR); }

// A directory that every test may write and none may share: a fresh tmpfs
// of this mode is mounted over it.
struct SharedDirectory {
    std::string path;
    const char *mode;
};

// /tmp, where the programs a test starts keep files named by their PIDs
// (java's hsperfdata_USER/PID among them), which the PID namespace makes
// the same in every test; /run, where velkd as root keeps its service
// locks, whose names follow the properties directory and so are the same
// for every test (nothing the tests run needs the host's /run); and the
// build's installation directories inside the build tree, after the first
// two, since the build tree may lie in /tmp.
std::vector<SharedDirectory> sharedDirectories()
{
    std::vector<SharedDirectory> dirs{{"/tmp", "mode=1777"}, {"/run", "mode=0755"}};
    for (const char *dir : {VELK_TEST_PROPERTIES_DIR, VELK_TEST_INSTALL_DIR, VELK_TEST_LIBRARY_DIR})
        if (insideBuildTree(dir))
            dirs.push_back({dir, "mode=0755"});
    return dirs;
}

// A fresh tmpfs over dir.  The source and build trees, which the tests run
// from and read, are kept where they lie inside it: each is bound again at
// its place in the fresh tmpfs, from a descriptor opened before.
std::string mountFreshTmpfs(const SharedDirectory &dir)
{
    std::vector<std::pair<std::string, UniqueFd>> kept;
    for (const char *tree : {VELK_TEST_SOURCE_DIR, VELK_TEST_BINARY_DIR}) {
        if (!inside(tree, dir.path))
            continue;
        UniqueFd fd(::open(tree, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid())
            return failed(std::string("cannot open ") + tree);
        kept.emplace_back(tree, std::move(fd));
    }
    std::error_code ec;
    fs::create_directories(dir.path, ec);
    if (ec)
        return "cannot make " + dir.path + ": " + ec.message();
    if (::mount("tmpfs", dir.path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, dir.mode) != 0)
        return failed("cannot mount a private tmpfs over " + dir.path);
    for (const auto &[tree, fd] : kept) {
        fs::create_directories(tree, ec);
        const std::string from = "/proc/self/fd/" + std::to_string(fd.get());
        if (ec || ::mount(from.c_str(), tree.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            return failed("cannot keep " + tree + " inside the private " + dir.path);
    }
    return "";
}

std::string writeOnce(const std::string &file, const std::string &text)
{
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd.valid() || ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return failed("cannot write " + file);
    return "";
}

// Maps the caller's user and group to themselves: the only ones the user
// namespace knows.
std::string mapOwnUser(uid_t uid, gid_t gid)
{
    std::string why = writeOnce("/proc/self/setgroups", "deny");
    if (why.empty())
        why = writeOnce("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
    if (why.empty())
        why = writeOnce("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    return why;
}

std::string privatizeDirectories()
{
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0)
        return failed("cannot keep this mount namespace's mounts from the host");
    for (const SharedDirectory &dir : sharedDirectories())
        if (std::string why = mountFreshTmpfs(dir); !why.empty())
            return why;
    return "";
}

std::string bringLoopbackUp()
{
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (!fd.valid() || ::ioctl(fd.get(), SIOCGIFFLAGS, &request) != 0)
        return failed("cannot read the loopback interface's flags");
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd.get(), SIOCSIFFLAGS, &request) != 0)
        return failed("cannot bring the loopback interface up");
    return "";
}

// The parent's part after the fork: waits for PID 1 of the new namespace
// and leaves as it did.
[[noreturn]] void leaveAsTheChildDid(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            ::_exit(127);
    if (WIFEXITED(status))
        ::_exit(WEXITSTATUS(status));
    ::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
    ::_exit(128 + WTERMSIG(status));
}

}  // namespace

std::string enterPrivateNamespaces()
{
    if (!VELK_TEST_OWNS_DIRS)
        return "";
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const int userNamespace = uid == 0 ? 0 : CLONE_NEWUSER;
    if (::unshare(userNamespace | CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID) != 0)
        return failed(uid == 0 ? "cannot make mount, network and PID namespaces"
                               : "cannot make user, mount, network and PID namespaces (unprivileged user "
                                 "namespaces may be turned off here)");
    std::string why = userNamespace != 0 ? mapOwnUser(uid, gid) : "";
    if (why.empty())
        why = privatizeDirectories();
    if (why.empty())
        why = bringLoopbackUp();
    if (!why.empty())
        return why;

    const pid_t child = ::fork();
    if (child < 0)
        return failed("cannot fork into the PID namespace");
    if (child > 0)
        leaveAsTheChildDid(child);
    // The namespace, and everything in it, ends with the parent.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        return failed("cannot mount the PID namespace's /proc");
    return "";
}
