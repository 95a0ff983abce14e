// velkd under resource limits that leave it too few descriptors, too little
// address space or no file size, against a daemon double that answers as
// running (and goes once it is asked to stop).  A failure of velkd's own
// tells nothing about the daemon: no row may print OK or Running, or exit
// 0, for a change the double did not record, no svcStart may launch a java
// beside the running daemon, and every row ends within its bound.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>

#include "support/daemon_double.h"
#include "support/daemon_setup.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

const char kPrlimit[] = "/usr/bin/prlimit";

struct Limit {
    const char *name;
    std::string prlimit;    // prlimit's option
    bool stdinOpen = true;  // else velkd starts with descriptor 0 closed
    bool outToFile = false; // standard output to a file (the file-size limit bites there)
};

void PrintTo(const Limit &l, std::ostream *os) { *os << l.name; }

std::vector<Limit> limits()
{
    std::vector<Limit> rows;
    static const char *const withStdin[] = {"Files3", "Files4", "Files5", "Files6", "Files7", "Files8"};
    static const char *const withoutStdin[] = {"Files3NoStdin", "Files4NoStdin", "Files5NoStdin",
                                               "Files6NoStdin", "Files7NoStdin", "Files8NoStdin"};
    for (int n = 3; n <= 8; ++n) {
        const std::string option = "--nofile=" + std::to_string(n) + ":" + std::to_string(n);
        rows.push_back({.name = withStdin[n - 3], .prlimit = option});
        rows.push_back({.name = withoutStdin[n - 3], .prlimit = option, .stdinOpen = false});
    }
    // Address space from too little to start, through just enough to start
    // and not to work, to just enough to work.
    rows.push_back({.name = "AddressSpace2686976", .prlimit = "--as=2686976"});
    rows.push_back({.name = "AddressSpace2750000", .prlimit = "--as=2750000"});
    rows.push_back({.name = "AddressSpace2800000", .prlimit = "--as=2800000"});
    rows.push_back({.name = "FileSizeZero", .prlimit = "--fsize=0", .outToFile = true});
    return rows;
}

// The daemon command words and the request byte that shows the double saw
// what an OK of theirs claims.
struct Word {
    const char *word;
    char evidence;
    std::vector<int> exits;  // the statuses it may end with once it has run
};

void PrintTo(const Word &w, std::ostream *os) { *os << w.word; }

const Word kWords[] = {
    {.word = "status", .evidence = 9, .exits = {0, 3}},
    {.word = "reload", .evidence = 6, .exits = {0, 1, 4, 5}},
    {.word = "change-detect", .evidence = 1, .exits = {0, 1, 4, 5}},
    // An own failure before the launch is status 1, and nothing is launched.
    {.word = "svcStart", .evidence = 9, .exits = {0, 1}},
    {.word = "svcStop", .evidence = 10, .exits = {0, 1}},
};

class ResourceLimits : public ::testing::TestWithParam<std::tuple<Limit, Word>> {};

TEST_P(ResourceLimits, NoSuccessThatTheDaemonDidNotSee)
{
    if (!kOwnsDirs)
        GTEST_SKIP() << kOwnsDirsSkip;
    if (::access(kPrlimit, X_OK) != 0)
        GTEST_SKIP() << "no prlimit";
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's runtime needs descriptors and address space of its own
    // before main: under these limits it fails or spins in itself.
    GTEST_SKIP() << "velkd is built with the address sanitizer";
#endif
    const auto &[limit, word] = GetParam();
    TempDir dir;
    DoubleScript script = scriptWithTokenIn(dir, "Rz4wK8pLm2Qx7VbN3cTj9HsD");
    script.exitAfterStop = 0ms;
    DaemonDouble daemon(script);
    ASSERT_EQ(daemon.error(), "");
    PropertiesFiles props(daemonProperties(daemon.daemonPort(), 1));

    // A java that only leaves a mark: the daemon runs already.
    const std::string mark = dir.path() + "/java-ran";
    std::filesystem::create_directory(dir.path() + "/bin");
    const std::string java = dir.write("bin/java", "#!/bin/sh\ntouch '" + mark + "'\n");
    ::chmod(java.c_str(), 0700);

    const std::string outFile = dir.path() + "/out";
    std::string command = "exec " + shellWords({kPrlimit, limit.prlimit, VELKD_BINARY, word.word});
    if (!limit.stdinOpen)
        command += " <&-";
    if (limit.outToFile)
        command += " >" + shellWords({outFile});
    ProcessOptions o;
    o.limit = 40s;
    o.env["JAVA_HOME"] = dir.path();
    ProcessResult r = runProcess({"/bin/sh", "-c", command}, o);
    const std::string out = limit.outToFile ? readText(outFile) : r.out;

    EXPECT_FALSE(r.timedOut);
    EXPECT_LT(r.elapsed, 25s) << "a failure of velkd's own ends the wait at once";
    EXPECT_FALSE(std::filesystem::exists(mark)) << "a java was launched beside the running daemon";
    const DoubleRecord rec = daemon.record();
    const bool claimsSuccess =
        r.exitStatus == 0 || out.find("OK") != std::string::npos || out.find("Running") != std::string::npos;
    const bool seen = std::find(rec.requests.begin(), rec.requests.end(), std::string(1, word.evidence)) !=
                      rec.requests.end();
    EXPECT_TRUE(!claimsSuccess || seen) << "exit " << r.exitStatus << ", printed \"" << out
                                        << "\" without the request reaching the daemon; stderr: " << r.err;
    // A status that fails says so: "Not running" is what it prints then.
    // Once velkd ran to its end, its outcome and status are the ones its
    // command has.
    if (r.exitStatus != -1 && out.find('\n') != std::string::npos) {
        EXPECT_NE(std::find(word.exits.begin(), word.exits.end(), r.exitStatus), word.exits.end())
            << "exit " << r.exitStatus;
        if (!seen && std::string(word.word) != "status") {
            EXPECT_NE(out.find("Failed"), std::string::npos) << out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, ResourceLimits, ::testing::Combine(::testing::ValuesIn(limits()), ::testing::ValuesIn(kWords)),
                         [](const auto &info) {
                             std::string word = std::get<1>(info.param).word;
                             word.erase(std::remove(word.begin(), word.end(), '-'), word.end());
                             return std::string(std::get<0>(info.param).name) + "_" + word;
                         });

}  // namespace
