// velkd's service commands against a real systemd, with the shipped unit
// running the built velkd and the reference daemon.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/daemon_double.h"
#include "systemd/namespaced_systemd.h"

namespace {

using namespace std::chrono_literals;

enum class Who { Root, Nobody, Probe };

struct Step {
    Who who;
    const char *word;  // unused for the probe
    std::string out;
    int exitStatus;
    std::chrono::milliseconds atLeast{0};  // the step waits this long, at least
};

struct Scenario {
    const char *name;
    SystemdSetup setup;
    std::vector<Step> steps;
};

void PrintTo(const Scenario &s, std::ostream *os) { *os << s.name; }

const std::string kEnableOk = "Enabling Tesmar ... OK\n";
const std::string kEnableFailed = "Enabling Tesmar ... Failed\n";
const std::string kDisableOk = "Disabling Tesmar ... OK\n";
const std::string kDisableFailed = "Disabling Tesmar ... Failed\n";
const std::string kEnabled = "Checking Tesmar enabled status ... Enabled\n";
const std::string kNotEnabled = "Checking Tesmar enabled status ... Not enabled\n";
const std::string kStartOk = "Starting Tesmar ... OK\n";
const std::string kStartFailed = "Starting Tesmar ... Failed\n";
const std::string kStopOk = "Stopping Tesmar ... OK\n";
const std::string kStopFailed = "Stopping Tesmar ... Failed\n";
const std::string kRunning = "Checking Tesmar status ... Running\n";
const std::string kNotRunning = "Checking Tesmar status ... Not running\n";

std::string probed(const char *state, int enabled)
{
    return std::string("state: ") + state + "\nenabled: " + std::to_string(enabled) + "\n";
}

Step root(const char *word, const std::string &out, int exitStatus) { return {Who::Root, word, out, exitStatus}; }
Step nobody(const char *word, const std::string &out, int exitStatus) { return {Who::Nobody, word, out, exitStatus}; }
Step probe(const char *state, int enabled) { return {Who::Probe, "", probed(state, enabled), 0}; }
Step lasting(Step step, std::chrono::milliseconds atLeast)
{
    step.atLeast = atLeast;
    return step;
}

// The unit's java runs the daemon double in the daemon's place: it answers
// the stop request and stays up, deaf to SIGTERM as well.
std::string javaRunningADaemonThatStaysUp()
{
    DoubleScript d;
    d.daemonPort = 3809;  // velkd's default: the unit's properties directory is empty
    d.tokenFile = "{state}/token";
    d.token = "Hx4mQ9vLt2Wk7RzB5nPc";
    d.lifetime = 90s;
    std::string command;
    for (const std::string &word : doubleCommandLine(d, "{state}/record"))
        command += " '" + word + "'";
    return "#!/bin/sh\n: >{state}/record\nprintf '%s\\n' '" + d.token + "' >{state}/token\ntrap '' TERM\nexec" +
           command + " >/dev/null\n";
}

const SystemdSetup kDaemonUnit{};
const SystemdSetup kNoUnit{.installUnit = false};
const SystemdSetup kNoDaemon{.installJar = false};
const SystemdSetup kWithBus{.systemBus = true};
// The start method takes 4 seconds before it launches the daemon.
const SystemdSetup kLateDaemon{.unitDropIn = "[Service]\nExecStartPre=/bin/sleep 4\n"};
// systemd must not kill the deaf daemon before velkd's 20-second wait ends.
const SystemdSetup kDaemonThatStaysUp{.unitDropIn = "[Service]\nTimeoutStopSec=45\n",
                                      .javaScript = javaRunningADaemonThatStaysUp()};

class ServiceControl : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override
    {
        std::string why = namespacedSystemdUnavailable();
        if (!why.empty())
            GTEST_SKIP() << why;
#ifndef VELKD_JAR
        GTEST_SKIP() << "needs the reference daemon (no JDK at configure time)";
#endif
        if (!VELK_TEST_OWNS_DIRS)
            GTEST_SKIP() << "needs an install directory inside the build tree for the daemon's jar";
        systemd_ = std::make_unique<NamespacedSystemd>(GetParam().setup);
        ASSERT_TRUE(systemd_->booted()) << systemd_->error() << "\n" << systemd_->diagnostics();
    }

    // The state follows systemd's own jobs, so the probe may wait for it.
    ProcessResult runProbe(const std::string &expected) const
    {
        ProcessResult r;
        auto deadline = std::chrono::steady_clock::now() + 15s;
        do {
            r = systemd_->run({SERVICE_STATE_PROBE});
            if (r.out == expected)
                break;
            std::this_thread::sleep_for(100ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return r;
    }

    ProcessResult runStep(const Step &step) const
    {
        if (step.who == Who::Probe)
            return runProbe(step.out);
        return systemd_->velkd(step.word, step.who == Who::Nobody);
    }

    std::unique_ptr<NamespacedSystemd> systemd_;
};

TEST_P(ServiceControl, EachStepPrintsItsLineAndExitsWithItsStatus)
{
    int n = 0;
    for (const Step &step : GetParam().steps) {
        ++n;
        ProcessResult r = runStep(step);
        const std::string who = step.who == Who::Nobody ? " (as nobody)" : "";
        EXPECT_EQ(r.out, step.out) << "step " << n << ": " << step.word << who << "\nstderr: " << r.err;
        EXPECT_EQ(r.exitStatus, step.exitStatus) << "step " << n << ": " << step.word << who;
        EXPECT_FALSE(r.timedOut) << "step " << n << ": " << step.word << who;
        EXPECT_GE(r.elapsed, step.atLeast) << "step " << n << ": " << step.word << who;
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << systemd_->diagnostics();
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Systemd, ServiceControl,
    ::testing::Values(
        Scenario{"EnableForGood", kDaemonUnit,
                 {root("is-enabled", kNotEnabled, 1), root("enable", kEnableOk, 0), root("is-enabled", kEnabled, 0),
                  // The private socket is root's; without a bus nobody reads.
                  nobody("is-enabled", kNotEnabled, 1)}},
        Scenario{"DisableForGood", kDaemonUnit,
                 {root("enable", kEnableOk, 0), root("disable", kDisableOk, 0),
                  root("is-enabled", kNotEnabled, 1)}},
        Scenario{"StartUntilNextBoot", kDaemonUnit,
                 {root("start", kStartOk, 0), root("status", kRunning, 0), root("is-enabled", kNotEnabled, 1),
                  probe("online", 1)}},
        Scenario{"StopAfterStart", kDaemonUnit,
                 {root("start", kStartOk, 0), root("stop", kStopOk, 0), root("status", kNotRunning, 3),
                  probe("disabled", 0)}},
        Scenario{"StopLeavesTheLastingEnable", kDaemonUnit,
                 {root("enable", kEnableOk, 0), root("start", kStartOk, 0), root("stop", kStopOk, 0),
                  root("is-enabled", kEnabled, 0), probe("offline", 1)}},
        Scenario{"Restart", kDaemonUnit,
                 {root("start", kStartOk, 0), root("restart", kStopOk + kStartOk, 0), root("status", kRunning, 0)}},
        Scenario{"UnitNotInstalled", kNoUnit,
                 {root("enable", kEnableFailed, 1), root("disable", kDisableFailed, 1),
                  root("is-enabled", kNotEnabled, 1), probe("(none)", 0)}},
        Scenario{"OverTheSystemBus", kWithBus,
                 {root("enable", kEnableOk, 0), nobody("is-enabled", kEnabled, 0),
                  nobody("disable", kDisableFailed, 1), nobody("enable", kEnableFailed, 1),
                  root("disable", kDisableOk, 0), nobody("is-enabled", kNotEnabled, 1)}},
        // The unit's start method cannot bring the daemon up: start waits
        // its whole 30 seconds.
        Scenario{"StartWithoutTheDaemon", kNoDaemon,
                 {root("start", kStartFailed, 3), probe("maintenance", 1)}},
        Scenario{"StartWaitsForALateDaemon", kLateDaemon,
                 {lasting(root("start", kStartOk, 0), 4s), root("status", kRunning, 0)}},
        // The stop method's wait, and systemd's SIGTERM, leave the daemon up:
        // stop fails once its 20 seconds are over.
        Scenario{"StopOfADaemonThatStaysUp", kDaemonThatStaysUp,
                 {root("start", kStartOk, 0), root("status", kRunning, 0),
                  lasting(root("stop", kStopFailed, 1), 20s)}}),
    [](const auto &info) { return info.param.name; });

}  // namespace
