// The daemon itself misbehaving while svcStart and svcStop wait for it:
// coming up late, greeting busy for a while, dying during start-up, hanging
// after the greeting, answering every step just inside the transaction
// timeout, refusing the token, going down late after the stop request.  For svcStart
// the daemon double is run by a fake java, the way velkd launches the
// daemon; for svcStop the test runs it.  Each case checks velkd's line, its
// exit status and that it came within its bound.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <functional>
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

struct WaitFault {
    const char *name;
    const char *command;  // svcStart or svcStop
    std::function<void(DoubleScript &)> arrange;
    // svcStart: the fake java's script, where "{double}" stands for the
    // double's command line.
    const char *java;
    std::string out;
    int exitStatus;
    milliseconds atLeast;
    milliseconds below;   // did not hang
    int minConnections;   // admin connections that reached the double
    int transactionTimeout = 1;  // seconds
};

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
};

TEST_P(DaemonWaitFaults, OutcomeWithinItsBound)
{
    const WaitFault &c = GetParam();
    c.arrange(script_);
    PropertiesFiles props(daemonProperties(script_.daemonPort, c.transactionTimeout));

    ProcessResult r;
    DoubleRecord rec;
    if (std::string(c.command) == "svcStart") {
        r = svcStart(c.java);
        rec = readDoubleRecord(record_);
    } else {
        DaemonDouble daemon(script_);
        ASSERT_EQ(daemon.error(), "");
        r = runVelkd({c.command}, {.env = {}, .limit = 60s});
        rec = daemon.record();
    }
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    EXPECT_GE(r.elapsed, c.atLeast);
    EXPECT_LT(r.elapsed, c.below);
    EXPECT_GE(rec.connections, c.minConnections);
}

void asIs(DoubleScript &) {}

// Every move comes 1.6 seconds late, inside the 2-second transaction
// timeout: one status request takes about 8 seconds.
const int kSlowTimeout = 2;
void slowSteps(DoubleScript &s)
{
    s.stepDelay = 1600ms;
}

INSTANTIATE_TEST_SUITE_P(
    Start, DaemonWaitFaults,
    ::testing::Values(
        WaitFault{"ComesUpLate", "svcStart", asIs, "sleep 3\nexec {double}", kStartOk, 0, 3000ms, 7000ms, 1},
        // A launcher that puts the daemon in the background and ends well:
        // its exit does not cut the wait short.
        WaitFault{"LauncherEndsBeforeTheDaemonIsUp", "svcStart", asIs, "(sleep 2; exec {double}) &\nexit 0",
                  kStartOk, 0, 2000ms, 6000ms, 1},
        WaitFault{"BusyAtFirst", "svcStart", [](DoubleScript &s) { s.busyFor = 3000ms; }, "exec {double}",
                  kStartOk, 0, 3000ms, 7000ms, 3},
        // Busy for good, then the daemon dies: the wait ends with the java.
        WaitFault{"DiesWhileBusy", "svcStart",
                  [](DoubleScript &s) {
                      s.greeting = send(std::string(1, '\x00'));
                      s.lifetime = 2s;
                  },
                  "{double}\nexit 1", kStartFailed, 3, 2000ms, 6000ms, 1},
        // Every poll waits out the one-second transaction timeout; no poll
        // starts after the wait's 30 seconds.
        WaitFault{"HangsAfterGreeting", "svcStart", [](DoubleScript &s) { s.path = silent(); }, "exec {double}",
                  kStartFailed, 3, 30000ms, 34000ms, 14},
        // The wait ends within its 30 seconds and one request's bound.
        WaitFault{"AnswersNotRunningJustInTime", "svcStart",
                  [](DoubleScript &s) {
                      slowSteps(s);
                      s.answer = send(std::string(1, '\x01'));
                  },
                  "exec {double}", kStartFailed, 3, 30000ms, 44000ms, 3, kSlowTimeout}),
    [](const auto &info) { return std::string(info.param.name); });

// Down is a daemon that cannot be reached (nothing bound) or answers the
// status as not running.  One whose admin port takes the connection and
// then greets busy, says nothing, goes silent after its greeting or refuses
// the token is still there: the wait runs its 20 seconds and the stop fails.
INSTANTIATE_TEST_SUITE_P(
    Stop, DaemonWaitFaults,
    ::testing::Values(
        WaitFault{"GoesDownLate", "svcStop", [](DoubleScript &s) { s.exitAfterStop = 3000ms; }, "", kStopOk, 0,
                  3000ms, 7000ms, 3},
        WaitFault{"Busy", "svcStop", [](DoubleScript &s) { s.greeting = send(std::string(1, '\x00')); }, "",
                  kStopFailed, 1, 20000ms, 24000ms, 15},
        WaitFault{"SaysNothing", "svcStop", [](DoubleScript &s) { s.greeting = silent(); }, "", kStopFailed, 1,
                  20000ms, 25000ms, 9},
        WaitFault{"AnswersNotRunning", "svcStop", [](DoubleScript &s) { s.answer = send(std::string(1, '\x01')); },
                  "", kStopOk, 0, 0ms, 3000ms, 2},
        WaitFault{"HangsAfterGreeting", "svcStop", [](DoubleScript &s) { s.path = silent(); }, "", kStopFailed, 1,
                  20000ms, 25000ms, 10},
        WaitFault{"RefusesTheToken", "svcStop", [](DoubleScript &s) { s.verdict = send(std::string(1, '\x01')); },
                  "", kStopFailed, 1, 20000ms, 24000ms, 20},
        // The stop request, then a wait that ends within its 20 seconds and
        // one request's bound.
        WaitFault{"AnswersRunningJustInTime", "svcStop", slowSteps, "", kStopFailed, 1, 20000ms, 42000ms, 3,
                  kSlowTimeout}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
