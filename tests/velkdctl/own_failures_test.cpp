// velkd's own failures, made to happen: one allocation that fails, at every
// allocation of a command in turn, and the connection's calls failing with
// the errors a loaded host gives.  Whatever fails, velkd ends the row as an
// own failure: one of the row's outcome texts and exit statuses, no abort,
// and no java launched that it cannot then report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <string_view>

#include "support/daemon_double.h"
#include "support/daemon_setup.h"
#include "support/launched_double.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

// How the daemon stands when the command runs.
enum class Daemon {
    Answering,     // a double that answers every step rightly
    Down,          // nothing bound to the daemon's port
    LaunchedByJava // down, and the fake java runs the double
};

struct AllocationCase {
    const char *name;
    const char *word;
    Daemon daemon;
    std::set<std::string> outputs;  // the row's outcome lines
    std::set<int> statuses;         // the row's exit statuses
    bool saysMemory = true;         // every outcome that is no success names the memory
};

bool succeeded(const std::string &out)
{
    for (const char *success : {"OK\n", "Running\n", "Enabled\n"}) {
        const std::string_view tail(success);
        if (out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0 &&
            out.find("Not ") == std::string::npos)
            return true;
    }
    return false;
}

void PrintTo(const AllocationCase &c, std::ostream *os) { *os << c.name; }

const std::string kStatus = "Checking Tesmar status ... ";
const std::string kReload = "Reloading Tesmar ... ";
const std::string kStart = "Starting Tesmar ... ";
const std::string kStop = "Stopping Tesmar ... ";
const std::string kEnabled = "Checking Tesmar enabled status ... ";

class AllocationFailure : public LaunchedDoubleTest<AllocationCase> {
protected:
    void SetUp() override
    {
        if (VELK_TEST_SANITIZED)
            GTEST_SKIP() << "the sanitizers keep the allocator to themselves";
        LaunchedDoubleTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        const AllocationCase &c = GetParam();
        if (c.daemon == Daemon::Down)
            script_.port = closing();
        // A stop the double obeys ends svcStop's wait at once.
        script_.exitAfterStop = std::chrono::milliseconds(0);
        // The launched daemon is on the default port and velkd reads no
        // properties file: a file velkd could not read (for want of memory)
        // would send it to the default port, where nothing would answer.
        if (c.daemon == Daemon::LaunchedByJava)
            script_.daemonPort = 3809;
        script_.lifetime = 30s;
    }

    // One run of the command with allocation n failing (0: none).  The
    // double the command talks to is started for the run and ended after;
    // *record, when given, learns what it got.
    ProcessResult runFailing(long n, const std::string &countFile, DoubleRecord *record = nullptr)
    {
        const AllocationCase &c = GetParam();
        std::optional<DaemonDouble> daemon;
        ProcessOptions o;
        o.limit = 40s;
        o.env["LD_PRELOAD"] = FAULT_SHIM;
        o.env["VELK_FAIL_ALLOCATION"] = std::to_string(n);
        o.env["VELK_ALLOCATION_COUNT"] = countFile;
        if (c.daemon == Daemon::LaunchedByJava) {
            o.env["JAVA_HOME"] = writeFakeJava("touch '" + dir_.path() + "/java-ran'\nexec {double}");
            o.env["PATH"] = "/usr/bin:/bin";
        } else {
            daemon.emplace(script_);
        }
        std::optional<PropertiesFiles> props;
        if (c.daemon != Daemon::LaunchedByJava)
            props.emplace(daemonProperties(script_.daemonPort, 1));
        ProcessResult r = runVelkd({c.word}, o);
        if (daemon && record != nullptr)
            *record = daemon->record();
        daemon.reset();
        TearDown();
        return r;
    }
};

TEST_P(AllocationFailure, EndsTheRowAsAnOwnFailure)
{
    const AllocationCase &c = GetParam();
    const std::string countFile = dir_.path() + "/count";
    const std::string launched = dir_.path() + "/java-ran";
    ProcessResult whole = runFailing(0, countFile);
    ASSERT_TRUE(c.outputs.count(whole.out)) << whole.out << whole.err;
    const long allocations = std::stol("0" + readText(countFile));
    ASSERT_GT(allocations, 0) << "the shim counted nothing";
    // A run may allocate a little more than the counted one (a wait that
    // looks once more): a few more failures are tried.
    for (long n = 1; n <= allocations + 5; ++n) {
        std::filesystem::remove(launched);
        DoubleRecord record;
        ProcessResult r = runFailing(n, countFile, &record);
        const std::string at = "allocation " + std::to_string(n) + " of " + std::to_string(allocations);
        EXPECT_EQ(r.signal, 0) << at << "\n" << r.err;
        EXPECT_FALSE(r.timedOut) << at;
        EXPECT_TRUE(c.outputs.count(r.out)) << at << ": " << r.out;
        EXPECT_TRUE(c.statuses.count(r.exitStatus)) << at << ": exit " << r.exitStatus;
        EXPECT_EQ(r.err.find("terminate"), std::string::npos) << at << "\n" << r.err;
        // An outcome that is no success says why, and an allocation that
        // failed says that memory ran out: velkd never takes a file it
        // could not read for defaults that happen to find nothing.
        if (!succeeded(r.out)) {
            EXPECT_NE(r.err.find("velkd: "), std::string::npos) << at << ": " << r.out << "with no reason line";
            // velkd's words for std::bad_alloc, or the C library's for ENOMEM.
            if (c.saysMemory) {
                EXPECT_TRUE(r.err.find("out of memory") != std::string::npos ||
                            r.err.find("Cannot allocate memory") != std::string::npos)
                    << at << ": " << r.err;
            }
        }
        // A success beside an answering daemon is the daemon's answer.
        if (c.daemon == Daemon::Answering && succeeded(r.out)) {
            EXPECT_EQ(record.requests.size(), 1u) << at << ": " << r.out << "without a request to the double";
        }
        // A launch that failed launched nothing.
        if (c.daemon == Daemon::LaunchedByJava && r.exitStatus == 1) {
            EXPECT_FALSE(std::filesystem::exists(launched)) << at << ": a java ran after a failed launch";
        }
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, AllocationFailure,
    ::testing::Values(
        AllocationCase{"Status", "status", Daemon::Answering,
                       {kStatus + "Running\n", kStatus + "Not running\n", kStatus + "Failed\n"}, {0, 3}},
        AllocationCase{"Reload", "reload", Daemon::Answering, {kReload + "OK\n", kReload + "Failed\n"}, {0, 1, 4, 5}},
        AllocationCase{"SvcStop", "svcStop", Daemon::Down, {kStop + "OK\n", kStop + "Failed\n"}, {0, 1}},
        AllocationCase{"SvcStopBesideADaemon", "svcStop", Daemon::Answering, {kStop + "OK\n", kStop + "Failed\n"},
                       {0, 1}},
        AllocationCase{"SvcStartBesideADaemon", "svcStart", Daemon::Answering, {kStart + "OK\n", kStart + "Failed\n"},
                       {0, 1, 3}},
        AllocationCase{"SvcStartLaunching", "svcStart", Daemon::LaunchedByJava,
                       {kStart + "OK\n", kStart + "Failed\n"}, {0, 1, 3}},
        // Without a system bus here, every is-enabled says so.
        AllocationCase{"IsEnabled", "is-enabled", Daemon::Down, {kEnabled + "Enabled\n", kEnabled + "Not enabled\n"},
                       {0, 1}, false}),
    [](const auto &info) { return std::string(info.param.name); });

// The connection's calls failing as a loaded host makes them fail.
struct InjectedCase {
    const char *name;
    const char *word;
    const char *variable;  // of the shim
    int error;
    std::string out;
    std::string err;  // a pattern for the reason line
    int exitStatus;
};

void PrintTo(const InjectedCase &c, std::ostream *os) { *os << c.name; }

class InjectedFault : public ::testing::TestWithParam<InjectedCase> {};

TEST_P(InjectedFault, IsTheDaemonsOrVelkdsOwn)
{
    if (!kOwnsDirs)
        GTEST_SKIP() << kOwnsDirsSkip;
    if (VELK_TEST_SANITIZED)
        GTEST_SKIP() << "the sanitizers keep the allocator to themselves";
    const InjectedCase &c = GetParam();
    TempDir dir;
    DaemonDouble daemon(scriptWithTokenIn(dir, "Wq8Lm3Zt6Xc1Vb9Nk4Rj"));
    ASSERT_EQ(daemon.error(), "");
    PropertiesFiles props(daemonProperties(daemon.daemonPort(), 1));
    ProcessOptions o;
    o.env["LD_PRELOAD"] = FAULT_SHIM;
    o.env[c.variable] = std::to_string(c.error);
    o.env["JAVA_HOME"] = dir.path() + "/no-java-here";
    o.env["PATH"] = "/nonexistent";
    ProcessResult r = runVelkd({c.word}, o);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(std::regex_match(r.err, std::regex("velkd: " + c.err + "\n"))) << r.err;
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    EXPECT_LT(r.elapsed, 5s);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, InjectedFault,
    ::testing::Values(
        // A reset connect is a refusal: the daemon's UDP port answered, so
        // the daemon holds its ports.
        InjectedCase{"ConnectReset", "status", "VELK_FAIL_CONNECT", ECONNRESET, kStatus + "Not running\n",
                     "the daemon's admin port [0-9]+ refused the connection", 3},
        InjectedCase{"ConnectResetReload", "reload", "VELK_FAIL_CONNECT", ECONNRESET, kReload + "Failed\n",
                     "the daemon's admin port [0-9]+ refused the connection", 4},
        // A greeting that cannot be read for want of velkd's own memory or
        // buffers tells nothing of the daemon: svcStart launches nothing.
        InjectedCase{"GreetingNoMemory", "status", "VELK_FAIL_STREAM_RECV", ENOMEM, kStatus + "Not running\n",
                     "the greeting on the daemon's admin port [0-9]+ could not be read: Cannot allocate memory", 3},
        InjectedCase{"GreetingNoBuffers", "svcStart", "VELK_FAIL_STREAM_RECV", ENOBUFS, kStart + "Failed\n",
                     "the greeting on the daemon's admin port [0-9]+ could not be read: No buffer space available", 1}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
