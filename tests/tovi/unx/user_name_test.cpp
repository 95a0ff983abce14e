// The effective user's name, looked up in child processes that change their
// effective user.
#include <tovi/port.h>

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

// 0 when the child's name for its effective user is expected (null for none).
int checkUserName(const char *expected)
{
    char *name = getUserName();
    bool ok = expected ? name != nullptr && std::strcmp(name, expected) == 0 : name == nullptr;
    if (!ok)
        std::fprintf(stderr, "getUserName gave %s, expected %s\n", name ? name : "null", expected ? expected : "null");
    std::free(name);
    return ok ? 0 : 1;
}

// Runs checkUserName in a child whose effective user is uid, its real user
// staying root; returns the child's exit status.
int runAsEffectiveUser(uid_t uid, const char *expected)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (seteuid(uid) != 0 || getuid() != 0) {
            std::perror("seteuid");
            _exit(2);
        }
        _exit(checkUserName(expected));
    }
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

std::optional<std::string> nameOf(uid_t uid)
{
    passwd *entry = getpwuid(uid);
    return entry ? std::optional<std::string>(entry->pw_name) : std::nullopt;
}

TEST(GetUserName, IsTheEffectiveUsersName)
{
    std::optional<std::string> expected = nameOf(geteuid());
    ASSERT_TRUE(expected) << "the test's own user has no password entry";
    EXPECT_EQ(checkUserName(expected->c_str()), 0);
}

TEST(GetUserName, FollowsTheEffectiveNotTheRealUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "changing the effective user needs root";
    passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr)
        GTEST_SKIP() << "no user nobody";
    EXPECT_EQ(runAsEffectiveUser(nobody->pw_uid, "nobody"), 0);
}

TEST(GetUserName, IsNullForAUserWithoutPasswordEntry)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "changing the effective user needs root";
    uid_t unknown = 4000000;
    while (getpwuid(unknown) != nullptr)
        ++unknown;
    EXPECT_EQ(runAsEffectiveUser(unknown, nullptr), 0);
}

}  // namespace
