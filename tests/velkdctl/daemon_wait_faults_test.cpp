// The daemon itself misbehaving while svcStart and svcStop wait for it:
// coming up late, greeting busy for a while, dying during start-up, hanging
// after the greeting, answering every step just inside the transaction
// timeout, holding its ports without an admin port that takes the
// connection, going down late after the stop request.  For svcStart
// the daemon double is run by a fake java, the way velkd launches the
// daemon; for svcStop the test runs it.  Each case checks velkd's line, its
// exit status and that it came within its bound.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "support/daemon_setup.h"
#include "support/launched_double.h"
#include "support/daemon_double.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

const std::string kStartOk = "Starting Tesmar ... OK\n";
const std::string kStartFailed = "Starting Tesmar ... Failed\n";
const std::string kStopOk = "Stopping Tesmar ... OK\n";
const std::string kStopFailed = "Stopping Tesmar ... Failed\n";

// Who runs the double: the test, before velkd starts, or the fake java
// that velkd launches.
enum class RunBy { Test, Java };

struct WaitFault {
    const char *name;
    const char *command;  // svcStart or svcStop
    std::function<void(DoubleScript &)> arrange;
    // svcStart: the fake java's script, where "{double}" stands for the
    // double's command line.
    const char *java;
    std::string out;
    std::string err;      // a pattern for the one line "velkd: ..."; "" for nothing
    int exitStatus;
    milliseconds atLeast;
    milliseconds below;   // did not hang
    int minConnections;   // admin connections that reached the double
    int transactionTimeout = 1;  // seconds
    RunBy runBy = RunBy::Java;   // svcStop's double is always the test's
    // "stop, then status": the first request byte is the stop, every later
    // one a status request; "" for no check.
    const char *requests = "";
    int maxConnections = 1000;  // and at most these many: each is one look
    // svcStop asked at least this often whether the daemon's UDP port is
    // still held (each time a read of the kernel's UDP table); 0 for no
    // count.
    int minPortChecks = 0;
};

// The kernel's UDP table, which velkd reads to learn whether the daemon's
// UDP port is still held.
const char *const kUdpTable = "/proc/net/udp";

void PrintTo(const WaitFault &c, std::ostream *os) { *os << c.name; }

class DaemonWaitFaults : public LaunchedDoubleTest<WaitFault> {
protected:
    void SetUp() override
    {
        LaunchedDoubleTest::SetUp();
        script_.lifetime = 120s;
    }

    ProcessResult svcStart(const std::string &javaScript)
    {
        ProcessOptions o;
        o.limit = 90s;
        o.env["JAVA_HOME"] = writeFakeJava(javaScript);
        o.env["PATH"] = "/usr/bin:/bin";
        return runVelkd({"svcStart"}, o);
    }

    // Whether the case counts the port checks: the sanitizers cannot have
    // the shim that counts them loaded.
    static bool counted(const WaitFault &c) { return c.minPortChecks > 0 && !VELK_TEST_SANITIZED; }
    std::string openCount() const { return dir_.path() + "/udp-table-opens"; }
    // The environment that has velkd count its reads of the UDP table.
    std::map<std::string, std::optional<std::string>> portChecksCounted(const WaitFault &c) const
    {
        if (!counted(c))
            return {};
        return {{"LD_PRELOAD", FAULT_SHIM}, {"VELK_COUNT_OPENS_OF", kUdpTable}, {"VELK_OPEN_COUNT", openCount()}};
    }
};

TEST_P(DaemonWaitFaults, OutcomeWithinItsBound)
{
    const WaitFault &c = GetParam();
    c.arrange(script_);
    PropertiesFiles props(daemonProperties(script_.daemonPort, c.transactionTimeout));

    ProcessResult r;
    DoubleRecord rec;
    const std::string launched = dir_.path() + "/java-ran";
    if (std::string(c.command) == "svcStart" && c.runBy == RunBy::Java) {
        r = svcStart(c.java);
        rec = readDoubleRecord(record_);
    } else {
        DaemonDouble daemon(script_);
        ASSERT_EQ(daemon.error(), "");
        if (std::string(c.command) == "svcStart")
            r = svcStart("touch '" + launched + "'\nexit 1 # {double}");
        else
            r = runVelkd({c.command}, {.env = portChecksCounted(c), .limit = 60s});
        rec = daemon.record();
    }
    if (counted(c)) {
        EXPECT_GE(std::stoi(readText(openCount())), c.minPortChecks)
            << "whether the UDP port is held was asked too seldom";
    }
    EXPECT_FALSE(std::filesystem::exists(launched)) << "a java was launched beside the daemon";
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, c.out);
    if (c.err.empty())
        EXPECT_EQ(r.err, "");
    else
        EXPECT_TRUE(std::regex_match(r.err, std::regex("velkd: " + c.err + "\n"))) << r.err;
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    EXPECT_GE(r.elapsed, c.atLeast);
    EXPECT_LT(r.elapsed, c.below);
    EXPECT_GE(rec.connections, c.minConnections);
    EXPECT_LE(rec.connections, c.maxConnections);
    if (std::string(c.requests) == "stop, then status") {
        ASSERT_FALSE(rec.requests.empty());
        EXPECT_EQ(rec.requests.front(), "\x0a") << "the stop request comes first";
        std::vector<std::string> looks(rec.requests.begin() + 1, rec.requests.end());
        EXPECT_EQ(looks, std::vector<std::string>(looks.size(), "\x09")) << "every look is a status request";
        EXPECT_FALSE(looks.empty());
    }
}

void asIs(DoubleScript &) {}

// Every move comes 1.6 seconds late, inside the 2-second transaction
// timeout: one status request takes about 8 seconds.
const int kSlowTimeout = 2;
void slowSteps(DoubleScript &s)
{
    s.stepDelay = 1600ms;
}

const std::string kStartMissed = "after 3[0-9] s the daemon still does not answer as running: ";

// A double that holds the daemon's UDP port without naming an admin port
// that takes the connection, then (for svcStart) comes right or (for
// svcStop) goes away after two seconds.
void holdsTheUdpPort(DoubleScript &s, const std::string &reply)
{
    s.port = send(reply);
    s.scriptedFor = 2000ms;
}

// The mapping from what the daemon did to up or down is pinned per fault by
// AdminExchange.WaitsReachOnlyWhatTheDaemonSaid; these run the waits end to
// end: their bounds, what ends them early, and that svcStart launches no
// second java beside whatever holds the daemon's ports.
INSTANTIATE_TEST_SUITE_P(
    Start, DaemonWaitFaults,
    ::testing::Values(
        WaitFault{.name = "ComesUpLate", .command = "svcStart", .arrange = asIs, .java = "sleep 3\nexec {double}",
                  .out = kStartOk, .err = "", .exitStatus = 0, .atLeast = 3000ms, .below = 7000ms,
                  .minConnections = 1},
        // A launcher that puts the daemon in the background and ends well:
        // its exit does not cut the wait short.
        WaitFault{.name = "LauncherEndsBeforeTheDaemonIsUp", .command = "svcStart", .arrange = asIs,
                  .java = "(sleep 2; exec {double}) &\nexit 0", .out = kStartOk, .err = "", .exitStatus = 0,
                  .atLeast = 2000ms, .below = 6000ms, .minConnections = 1},
        WaitFault{.name = "BusyAtFirst", .command = "svcStart", .arrange = [](DoubleScript &s) { s.busyFor = 3000ms; },
                  .java = "exec {double}", .out = kStartOk, .err = "", .exitStatus = 0, .atLeast = 3000ms,
                  .below = 7000ms, .minConnections = 3},
        // Busy for good, then the daemon dies: the wait ends with the java.
        WaitFault{.name = "DiesWhileBusy", .command = "svcStart",
                  .arrange =
                      [](DoubleScript &s) {
                          s.greeting = send(std::string(1, '\x00'));
                          s.lifetime = 2s;
                      },
                  .java = "{double}\nexit 1", .out = kStartFailed,
                  .err = "java exited with status 1 before the daemon answered", .exitStatus = 3, .atLeast = 2000ms,
                  .below = 6000ms, .minConnections = 1},
        // A daemon that answers every look at once, as not running: the
        // wait looks every 100 ms for its first two seconds and once a
        // second after them, 48 looks in its 30 seconds (the first, before
        // the launch, finds nothing yet), and never more than 49.  A quick
        // phase of one second would make 39, one of three 57.
        WaitFault{.name = "AnswersNotRunningThroughout", .command = "svcStart",
                  .arrange = [](DoubleScript &s) { s.answer = send(std::string(1, '\x01')); },
                  .java = "exec {double}", .out = kStartFailed,
                  .err = "after 3[0-9] s the daemon still does not answer as running.*", .exitStatus = 3,
                  .atLeast = 30000ms, .below = 34000ms, .minConnections = 43, .maxConnections = 49},
        // A run of the whole 30 seconds whose every look waits out the
        // one-second transaction timeout: no look starts after the wait's
        // 30 seconds, and the last gets only what is left of them.
        WaitFault{.name = "HangsAfterGreeting", .command = "svcStart",
                  .arrange = [](DoubleScript &s) { s.path = silent(); }, .java = "exec {double}", .out = kStartFailed,
                  .err = kStartMissed + "the daemon did not name its token file within (1000 ms|the [0-9]+ ms left of "
                                        "the wait)",
                  .exitStatus = 3,
                  .atLeast = 30000ms, .below = 31000ms, .minConnections = 14}),
    [](const auto &info) { return std::string(info.param.name); });

// Whatever holds the daemon's ports is there already, however it answers:
// svcStart launches no second java beside it and waits for it as usual.
INSTANTIATE_TEST_SUITE_P(
    StartBesideADaemon, DaemonWaitFaults,
    ::testing::Values(
        WaitFault{.name = "BusyAtFirst", .command = "svcStart", .arrange = [](DoubleScript &s) { s.busyFor = 3000ms; },
                  .java = "", .out = kStartOk, .err = "", .exitStatus = 0, .atLeast = 3000ms, .below = 7000ms,
                  .minConnections = 3, .runBy = RunBy::Test},
        WaitFault{.name = "NamesPortZero", .command = "svcStart",
                  .arrange = [](DoubleScript &s) { holdsTheUdpPort(s, std::string("0") + '\0'); }, .java = "",
                  .out = kStartOk, .err = "", .exitStatus = 0, .atLeast = 2000ms, .below = 6000ms,
                  .minConnections = 1, .runBy = RunBy::Test},
        WaitFault{.name = "NamesNoNumber", .command = "svcStart",
                  .arrange = [](DoubleScript &s) { holdsTheUdpPort(s, std::string("abc") + '\0'); }, .java = "",
                  .out = kStartOk, .err = "", .exitStatus = 0, .atLeast = 2000ms, .below = 6000ms,
                  .minConnections = 1, .runBy = RunBy::Test},
        // The reply names the port of velkd's own query socket, where nothing
        // listens.
        WaitFault{.name = "NamesTheToolsOwnPort", .command = "svcStart",
                  .arrange = [](DoubleScript &s) { holdsTheUdpPort(s, std::string("{peer}") + '\0'); }, .java = "",
                  .out = kStartOk, .err = "", .exitStatus = 0, .atLeast = 2000ms, .below = 6000ms,
                  .minConnections = 1, .runBy = RunBy::Test}),
    [](const auto &info) { return std::string(info.param.name); });

// Down is nothing answering the daemon's UDP port, or the daemon answering
// the status as not running.  Whatever holds its ports keeps the stop from
// being done.
INSTANTIATE_TEST_SUITE_P(
    Stop, DaemonWaitFaults,
    ::testing::Values(
        WaitFault{.name = "GoesDownLate", .command = "svcStop",
                  .arrange = [](DoubleScript &s) { s.exitAfterStop = 3000ms; }, .java = "", .out = kStopOk, .err = "",
                  .exitStatus = 0, .atLeast = 3000ms, .below = 7000ms, .minConnections = 3},
        WaitFault{.name = "AnswersNotRunning", .command = "svcStop",
                  .arrange = [](DoubleScript &s) { s.answer = send(std::string(1, '\x01')); }, .java = "",
                  .out = kStopOk, .err = "", .exitStatus = 0, .atLeast = 0ms, .below = 3000ms, .minConnections = 2},
        // The UDP port is held for two seconds by something that names no
        // admin port, or an admin port whose accept queue is full: the stop
        // is done only once it has gone.
        WaitFault{.name = "HeldUdpPortGoesAway", .command = "svcStop",
                  .arrange =
                      [](DoubleScript &s) {
                          s.port = send(std::string("0") + '\0');
                          s.lifetime = 2s;
                      },
                  .java = "", .out = kStopOk, .err = "", .exitStatus = 0, .atLeast = 2000ms, .below = 6000ms,
                  .minConnections = 0},
        WaitFault{.name = "FullAcceptQueueGoesAway", .command = "svcStop",
                  .arrange =
                      [](DoubleScript &s) {
                          s.fillAcceptQueue = true;
                          s.lifetime = 2s;
                      },
                  .java = "", .out = kStopOk, .err = "", .exitStatus = 0, .atLeast = 2000ms, .below = 6000ms,
                  .minConnections = 0},
        // A daemon that ends with a look's port query unread never answers
        // it, and no refusal comes for it: the look sees the port given up
        // and ends then, not after its 10-second transaction timeout.  It
        // asks whether the port is held every 100 ms: some 20 times in the
        // double's two seconds, and at least 5 however loaded the machine
        // (asked every 500 ms it would be 4 times at the most).
        WaitFault{.name = "GoesWithTheQueryUnread", .command = "svcStop",
                  .arrange =
                      [](DoubleScript &s) {
                          s.port = silent();
                          s.lifetime = 2s;
                      },
                  .java = "", .out = kStopOk, .err = "", .exitStatus = 0, .atLeast = 1500ms, .below = 5000ms,
                  .minConnections = 0, .transactionTimeout = 10, .minPortChecks = 5},
        // Held throughout: the stop request fails, and every look then sees
        // what the request saw.  The line says that once.
        WaitFault{.name = "HeldUdpPortStays", .command = "svcStop",
                  .arrange = [](DoubleScript &s) { s.port = send(std::string("0") + '\0'); }, .java = "",
                  .out = kStopFailed,
                  .err = "the daemon's UDP port [0-9]+ on 127\\.0\\.0\\.1 replied \"0\\\\x00\", which names no "
                         "admin port; after 20 s the daemon still holds its ports",
                  .exitStatus = 1, .atLeast = 20000ms, .below = 21500ms, .minConnections = 0},
        // The one run of the whole 20 seconds: the stop request, then the
        // looks, every one a status request, all within the 20 seconds
        // that start with the stop request.  The look that meets their end
        // is cut short and tells no more than that the daemon is there: the
        // line says what the look before it saw.
        WaitFault{.name = "AnswersRunningJustInTime", .command = "svcStop", .arrange = slowSteps, .java = "",
                  .out = kStopFailed, .err = "after 20 s the daemon still answers as running",
                  .exitStatus = 1, .atLeast = 20000ms, .below = 21500ms, .minConnections = 3,
                  .transactionTimeout = kSlowTimeout, .requests = "stop, then status"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
