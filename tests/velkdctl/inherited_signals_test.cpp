// Signal dispositions velkd inherits.  A file size limit of 0 on its
// progress text (SIGXFSZ at the first write) does not keep the operation
// from the daemon; a SIGCHLD given ignored does not hide a java that died;
// java gets SIGPIPE and SIGXFSZ back as velkd was given them.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "support/daemon_double.h"
#include "support/daemon_setup.h"
#include "support/launched_double.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

const char *const kPrlimit = "/usr/bin/prlimit";
const char *const kEnv = "/usr/bin/env";

// velkd's word, run with its standard output a file it may not write to.
struct SizeLimitCase {
    const char *name;
    const char *word;
    std::string request;  // the request byte the daemon must get
    int exitStatus;
};

void PrintTo(const SizeLimitCase &c, std::ostream *os) { *os << c.name; }

class FileSizeLimit : public LaunchedDoubleTest<SizeLimitCase> {};

TEST_P(FileSizeLimit, OperationReachesTheDaemon)
{
    const SizeLimitCase &c = GetParam();
    script_.exitAfterStop = 500ms;
    DaemonDouble daemon(script_);
    ASSERT_EQ(daemon.error(), "");
    PropertiesFiles props(daemonProperties(script_.daemonPort, 2));
    const std::string out = dir_.path() + "/out";
    ProcessResult r = runProcess({kPrlimit, "--fsize=0", "/bin/sh", "-c",
                                  "exec " + shellWords({VELKD_BINARY, c.word}) + " > " + shellWords({out})},
                                 {.env = {}, .limit = 40s});
    EXPECT_EQ(r.signal, 0) << strsignal(r.signal);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
    EXPECT_EQ(readText(out), "") << "nothing fits a limit of 0";
    const DoubleRecord rec = daemon.record();
    ASSERT_FALSE(rec.requests.empty()) << "the request never reached the daemon";
    EXPECT_EQ(rec.requests.front(), c.request);
}

INSTANTIATE_TEST_SUITE_P(Words, FileSizeLimit,
                         ::testing::Values(SizeLimitCase{"SvcStop", "svcStop", "\x0a", 0},
                                           SizeLimitCase{"Reload", "reload", "\x06", 0},
                                           SizeLimitCase{"Status", "status", "\x09", 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// The signals ignored in a process's /proc status, as a mask of bit n-1
// for signal n.
unsigned long long ignoredSignals(const std::string &statusLine)
{
    return statusLine.rfind("SigIgn:", 0) == 0 ? std::stoull(statusLine.substr(7), nullptr, 16) : ~0ull;
}

unsigned long long bit(int signal) { return 1ull << (signal - 1); }

struct GivenCase {
    const char *name;
    const char *ignored;             // for env --ignore-signal; empty: none
    unsigned long long javaIgnores;  // of SIGPIPE, SIGXFSZ and SIGCHLD
};

void PrintTo(const GivenCase &c, std::ostream *os) { *os << c.name; }

class GivenDispositions : public LaunchedDoubleTest<GivenCase> {};

// A java that records what it ignores and exits 1 at once: the start ends
// with the java, as soon as velkd sees it gone, also when SIGCHLD was given
// ignored (waitpid would then find no child).
TEST_P(GivenDispositions, JavaGetsThemBackAndItsEndIsSeen)
{
    const GivenCase &c = GetParam();
    PropertiesFiles props(daemonProperties(script_.daemonPort, 1));
    const std::string sigIgn = dir_.path() + "/java-sigign";
    std::string home = writeFakeJava("grep '^SigIgn:' /proc/$$/status > '" + sigIgn + "'\nexit 1\n: {double}");
    std::vector<std::string> argv = {kEnv};
    if (*c.ignored != '\0')
        argv.push_back(std::string("--ignore-signal=") + c.ignored);
    argv.insert(argv.end(), {"JAVA_HOME=" + home, "PATH=/usr/bin:/bin", VELKD_BINARY, "svcStart"});
    ProcessResult r = runProcess(argv, {.env = {}, .limit = 40s});

    EXPECT_EQ(r.out, "Starting Tesmar ... Failed\n");
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_LT(r.elapsed, 5s) << "the java that died went unseen";
    const unsigned long long ignored = ignoredSignals(readText(sigIgn));
    EXPECT_EQ(ignored & (bit(SIGPIPE) | bit(SIGXFSZ) | bit(SIGCHLD)), c.javaIgnores) << std::hex << ignored;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, GivenDispositions,
    ::testing::Values(GivenCase{"NoneIgnored", "", 0},
                      GivenCase{"PipeSizeAndChildIgnored", "PIPE,XFSZ,CHLD", bit(SIGPIPE) | bit(SIGXFSZ)}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
