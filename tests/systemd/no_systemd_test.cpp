// velkd's service commands where no systemd can be reached, and which
// commands load libsystemd at all.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/run_process.h"

namespace {

using namespace std::chrono_literals;

struct UnreachableCase {
    const char *word;
    std::string out;
    int exitStatus;
    std::optional<std::string> err;  // standard error exactly; nullopt: not checked here
};

const std::string kUnreachable =
    "cannot reach the service manager: system bus: No such file or directory; /run/systemd/private: No such file "
    "or directory\n";

void PrintTo(const UnreachableCase &c, std::ostream *os) { *os << c.word; }

class NoSystemdReachable : public ::testing::TestWithParam<UnreachableCase> {};

// A mount namespace with an empty /run: neither the system bus nor the
// manager's private socket is there, whatever the host runs.
TEST_P(NoSystemdReachable, FailsPromptly)
{
    if (::geteuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "needs root and unshare to hide the host's /run";
    const UnreachableCase &c = GetParam();
    ProcessOptions options;
    options.limit = 20s;
    ProcessResult r = runProcess({"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
                                  "mount -t tmpfs tmpfs /run && exec \"$0\" \"$1\"", VELKD_BINARY, c.word},
                                 options);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
    if (c.err) {
        EXPECT_EQ(r.err, *c.err);
    }
    EXPECT_LT(r.elapsed, 2s) << "did not fail promptly";
}

INSTANTIATE_TEST_SUITE_P(
    Words, NoSystemdReachable,
    ::testing::Values(UnreachableCase{"enable", "Enabling Tesmar ... Failed\n", 1,
                                      "velkd: failed to enable the service: " + kUnreachable},
                      UnreachableCase{"disable", "Disabling Tesmar ... Failed\n", 1,
                                      "velkd: failed to disable the service: " + kUnreachable},
                      UnreachableCase{"is-enabled", "Checking Tesmar enabled status ... Not enabled\n", 1,
                                      std::nullopt}),
    [](const auto &info) {
        std::string name = info.param.word;
        std::erase(name, '-');
        return name;
    });

struct LoadCase {
    const char *word;
    bool loadsLibsystemd;
};

void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.word; }

class LibsystemdLoading : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LibsystemdLoading, OnlyServiceCommandsLoadIt)
{
    const LoadCase &c = GetParam();
    ProcessOptions options;
    options.env["LD_DEBUG"] = "libs";
    options.limit = 20s;
    ProcessResult r = runVelkd({c.word}, options);
    ASSERT_NE(r.err.find("initialize program"), std::string::npos) << "no loader trace:\n" << r.err;
    EXPECT_EQ(r.err.find("libsystemd.so.0") != std::string::npos, c.loadsLibsystemd) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Words, LibsystemdLoading,
                         ::testing::Values(LoadCase{"status", false}, LoadCase{"reload", false},
                                           LoadCase{"is-enabled", true}),
                         [](const auto &info) {
                             std::string name = info.param.word;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
