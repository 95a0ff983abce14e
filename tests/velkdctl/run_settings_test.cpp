// velkd's settings as a run reads them, end to end: a properties file that
// is there but is no settings file velkd may read is passed over, and said
// so once per file before the row; one velkd could not read for a reason of
// its own fails every row before it asks, sends, locks or launches
// anything; and each file is looked at and opened once per run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "support/daemon_double.h"
#include "support/daemon_setup.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kPropertiesDir = VELK_TEST_PROPERTIES_DIR;
const std::string kVelkdFile = kPropertiesDir + "/velkd.properties";
const std::string kOsFile = kPropertiesDir + "/os.properties";

void replaceWith(const std::string &path, const std::function<void(const std::string &)> &make)
{
    fs::remove(path);
    make(path);
}

TEST(PassedOverFiles, AreSaidOncePerFileBeforeTheRow)
{
    if (!kOwnsDirs)
        GTEST_SKIP() << kOwnsDirsSkip;
    PropertiesFiles props({}, {});
    replaceWith(kVelkdFile, [](const std::string &path) { fs::create_directory(path); });
    replaceWith(kOsFile, [](const std::string &path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); });
    ProcessOptions o;
    o.limit = 20s;
    ProcessResult r = runVelkd({"status"}, o);
    fs::remove(kVelkdFile);
    // Nothing holds the default port on this test's own loopback.
    EXPECT_EQ(r.out, "Checking Tesmar status ... Not running\n");
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_EQ(r.err, "velkd: " + kVelkdFile + ": not a regular file; its settings are not used\n" + "velkd: " +
                         kOsFile + ": not a regular file; its settings are not used\n");
}

// Each row against a daemon double on the port os.properties names, with a
// velkd.properties that cannot be read.  Had velkd passed it over, os.properties
// would have brought it to the double.
struct UnreadCase {
    const char *name;
    const char *word;
    std::string out;
    int exitStatus;
};

void PrintTo(const UnreadCase &c, std::ostream *os) { *os << c.name; }

struct UnreadKind {
    const char *name;
    std::function<void(const std::string &path)> make;
    const char *error;
};

void PrintTo(const UnreadKind &k, std::ostream *os) { *os << k.name; }

class UnreadSettings : public ::testing::TestWithParam<std::tuple<UnreadCase, UnreadKind>> {};

TEST_P(UnreadSettings, FailTheRowBeforeItDoesAnything)
{
    if (!kOwnsDirs)
        GTEST_SKIP() << kOwnsDirsSkip;
    const auto &[c, kind] = GetParam();
    TempDir dir;
    DoubleScript script = scriptWithTokenIn(dir, "Hs4kP9wLq2Xv7BnT5mZc3RdF");
    script.exitAfterStop = 0ms;
    DaemonDouble daemon(script);
    ASSERT_EQ(daemon.error(), "");
    PropertiesFiles props({}, daemonProperties(daemon.daemonPort(), 1));
    replaceWith(kVelkdFile, kind.make);
    const std::string mark = dir.path() + "/java-ran";
    fs::create_directory(dir.path() + "/bin");
    ::chmod(dir.write("bin/java", "#!/bin/sh\ntouch '" + mark + "'\n").c_str(), 0700);

    ProcessOptions o;
    o.limit = 40s;
    o.env["JAVA_HOME"] = dir.path();
    ProcessResult r = runVelkd({c.word}, o);
    const DoubleRecord rec = daemon.record();

    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    EXPECT_EQ(r.err, "velkd: velkd could not read its settings: " + kVelkdFile + ": " + kind.error + "\n");
    EXPECT_LT(r.elapsed, 5s);
    EXPECT_EQ(rec.queries.size(), 0u) << "velkd asked the daemon's port";
    EXPECT_FALSE(fs::exists(mark)) << "a java was launched";
}

const UnreadCase unreadCases[] = {
    {"Status", "status", "Checking Tesmar status ... Not running\n", 3},
    {"Reload", "reload", "Reloading Tesmar ... Failed\n", 4},
    {"ChangeDetect", "change-detect", "Requesting a Tesmar change detection ... Failed\n", 4},
    {"SvcStart", "svcStart", "Starting Tesmar ... Failed\n", 1},
    {"SvcStop", "svcStop", "Stopping Tesmar ... Failed\n", 1},
    {"Start", "start", "Starting Tesmar ... Failed\n", 3},
    {"Stop", "stop", "Stopping Tesmar ... Failed\n", 1},
    {"Restart", "restart", "Stopping Tesmar ... Failed\n", 1},
    {"Enable", "enable", "Enabling Tesmar ... Failed\n", 1},
    {"Disable", "disable", "Disabling Tesmar ... Failed\n", 1},
    {"IsEnabled", "is-enabled", "Checking Tesmar enabled status ... Not enabled\n", 1},
};

const UnreadKind unreadKinds[] = {
    {"LinkLoop", [](const std::string &path) { fs::create_symlink(path, path); }, "Too many levels of symbolic links"},
    // A regular file of the kernel's whose read fails.
    {"ReadFails", [](const std::string &path) { fs::create_symlink("/proc/self/mem", path); }, "Input/output error"},
};

INSTANTIATE_TEST_SUITE_P(Rows, UnreadSettings, ::testing::Combine(::testing::ValuesIn(unreadCases), ::testing::ValuesIn(unreadKinds)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// The system calls of one velkd status that name path.
std::vector<std::string> callsNaming(const std::string &trace, const std::string &path)
{
    std::vector<std::string> calls;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);)
        if (line.find("\"" + path + "\"") != std::string::npos)
            calls.push_back(line.substr(0, line.find('(')));
    return calls;
}

TEST(EachFile, IsLookedAtAndOpenedOncePerRun)
{
    if (!kOwnsDirs)
        GTEST_SKIP() << kOwnsDirsSkip;
    const char strace[] = "/usr/bin/strace";
    if (::access(strace, X_OK) != 0)
        GTEST_SKIP() << "no strace";
    TempDir dir;
    DaemonDouble daemon(scriptWithTokenIn(dir, "Pw7nD3kLx9Qm2VtB8cRz4HsJ"));
    ASSERT_EQ(daemon.error(), "");
    // No TransactionTimeout: a store that loaded again for the timeout's
    // default would read both files a second time.
    PropertiesFiles props("DaemonPort = " + std::to_string(daemon.daemonPort()) + "\n", "/* nothing */\n");
    const std::string trace = dir.path() + "/trace";
    ProcessOptions o;
    o.limit = 20s;
    ProcessResult r = runProcess({strace, "-qq", "-o", trace, "-e", "trace=%file", VELKD_BINARY, "status"}, o);
    ASSERT_EQ(r.out, "Checking Tesmar status ... Running\n") << r.err;
    const std::string calls = readText(trace);
    for (const std::string &file : {kVelkdFile, kOsFile}) {
        std::vector<std::string> seen = callsNaming(calls, file);
        EXPECT_EQ(seen.size(), 2u) << file << ":\n" << calls;
        EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const std::string &c) { return c.find("open") != std::string::npos; }), 1)
            << file;
    }
}

}  // namespace
