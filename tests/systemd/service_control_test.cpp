// velkd's service commands against a real systemd, with the shipped unit
// running the built velkd and the reference daemon.  After every step the
// test reads, at once, what systemd reports of the unit and what the built
// library's isServiceEnabled() says: start and stop return only once systemd
// has finished, so there is nothing to wait for.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "support/daemon_double.h"
#include "systemd/namespaced_systemd.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Who runs a step: velkd as root or as nobody, systemctl, or a root shell
// in the namespaces (a command put in the background, a signal, a check).
enum class Who { Root, Nobody, Systemctl, Shell };

// What systemd and the library report right after a step.  enable and
// disable only queue systemd's job: while it runs, the active state (and
// with it the facility's state) is not fixed, and serviceEnabled may be
// either.
struct After {
    const char *unitFileState;
    const char *activeState;  // null: still changing
    const char *state;        // smf_get_state; null: still changing
    int serviceEnabled;       // isServiceEnabled(); -1: either
};

struct Step {
    Who who;
    std::vector<std::string> words;  // velkd's command word, or systemctl's words
    std::string out;
    int exitStatus;
    After after;
    milliseconds atLeast{0};  // the step takes this long, at least
    milliseconds below{0};    // and less than this (0: no bound of its own)
    // What its one "velkd: " line on standard error holds; {} for nothing on
    // standard error, nullopt where the line is the daemon side's to word.
    std::optional<std::vector<std::string>> errHas = std::vector<std::string>{};
    std::vector<std::string> errLacks{};  // and what it does not hold
    // Where systemd's own ways differ between its versions: the other end
    // the step may come to, chosen by its exit status and then held to all
    // of it.
    std::shared_ptr<const Step> otherwise{};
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
const std::string kStatusFailed = "Checking Tesmar status ... Failed\n";

// The unit at rest, and while enable or disable has its job running.
const After kOff{"disabled", "inactive", "disabled", 0};
const After kRunningUntilBoot{"enabled-runtime", "active", "online", 1};
const After kRunningForGood{"enabled", "active", "online", 1};
const After kEnabledForGood{"enabled", nullptr, nullptr, 1};
const After kDisabledForGood{"disabled", nullptr, nullptr, -1};
// A unit without an [Install] section, which no enable changes.
const After kStaticOff{"static", "inactive", "disabled", 0};
const After kStaticRunning{"static", "active", "online", 1};
const After kStaticFailed{"static", "failed", "maintenance", 1};

Step root(const char *word, const std::string &out, int exitStatus, After after)
{
    return {Who::Root, {word}, out, exitStatus, after};
}
Step nobody(const char *word, const std::string &out, int exitStatus, After after)
{
    return {Who::Nobody, {word}, out, exitStatus, after};
}
Step systemctl(std::vector<std::string> words, const std::string &out, int exitStatus, After after)
{
    return {Who::Systemctl, std::move(words), out, exitStatus, after};
}
// A root shell command in the namespaces; a command it puts in the
// background keeps running after the step.
Step shell(std::string command, const std::string &out, After after)
{
    return {Who::Shell, {std::move(command)}, out, 0, after};
}
Step lasting(Step step, milliseconds atLeast, milliseconds below = 0ms)
{
    step.atLeast = atLeast;
    step.below = below;
    return step;
}
// Either step's whole outcome, whichever exit status the step ends with.
Step either(Step first, Step second)
{
    first.otherwise = std::make_shared<const Step>(std::move(second));
    return first;
}
// Whatever the step says on standard error, this test does not check.
Step unchecked(Step step)
{
    step.errHas.reset();
    return step;
}
// The step's "velkd: ..." line (systemctl's standard error) holds each of
// these texts.
Step saying(Step step, std::vector<std::string> texts)
{
    step.errHas = std::move(texts);
    return step;
}
// ... and none of these.
Step notSaying(Step step, std::vector<std::string> texts)
{
    step.errLacks = std::move(texts);
    return step;
}

const char *const kSeeStatusAndJournal =
    "See 'systemctl status " VELK_SYSTEMD_UNIT "' and 'journalctl -u " VELK_SYSTEMD_UNIT "' for details.";
const char *const kEnableLeft =
    VELK_SYSTEMD_UNIT " stays enabled until the next boot (enabled-runtime); 'velkd stop' ends that.";
const char *const kMethodSaid = "The unit's method said: ";
const char *const kHandOver = "; to run the daemon as the service: 'velkd svcStop', then 'velkd start'";
const char *const kAccessDenied = "(org.freedesktop.DBus.Error.AccessDenied)";

// The daemon double in the daemon's place, as the unit's java runs it: the
// start of a java script that writes its token file, and the double's
// command line.
std::string doubleInTheDaemonsPlace(DoubleScript d, std::string &command)
{
    d.daemonPort = 3809;  // velkd's default: the unit's properties directory is empty
    d.tokenFile = "{state}/token";
    d.token = "Hx4mQ9vLt2Wk7RzB5nPc";
    for (const std::string &word : doubleCommandLine(d, "{state}/record"))
        command += " '" + word + "'";
    return "#!/bin/sh\n: >{state}/record\nprintf '%s\\n' '" + d.token + "' >{state}/token\n";
}

// The unit's java runs the daemon double in the daemon's place, once the
// shell has run first.
std::string javaRunningTheDouble(const std::string &first)
{
    DoubleScript d;
    d.lifetime = 90s;
    std::string command;
    const std::string start = doubleInTheDaemonsPlace(d, command);
    return start + first + "exec" + command + " >/dev/null\n";
}

// The unit's java runs the daemon double: it answers the stop request and
// stays up, deaf to SIGTERM as well, until its lifetime is over.
std::string javaRunningADaemonThatStaysUp(std::chrono::seconds lifetime)
{
    DoubleScript d;
    d.lifetime = lifetime;
    std::string command;
    const std::string start = doubleInTheDaemonsPlace(d, command);
    return start + "trap '' TERM\nexec" + command + " >/dev/null\n";
}

// A java that, as a JVM does, is still on its way out for a while after the
// daemon has stopped answering, and ends with 143 on a SIGTERM that comes
// meanwhile.
std::string javaSlowToExit()
{
    DoubleScript d;
    d.exitAfterStop = 0ms;
    std::string command;
    const std::string start = doubleInTheDaemonsPlace(d, command);
    return start + "trap 'exit 143' TERM\n" + command + " >/dev/null &\n" + "wait $!\nsleep 2 &\nwait $!\nexit 0\n";
}

// A java that fails at once, as one without the daemon's classes does.
const char *const kFailingJava = "#!/bin/sh\nexit 1\n";

const SystemdSetup kDaemonUnit{};
const SystemdSetup kNoUnit{.installUnit = false};
const SystemdSetup kNoDaemon{.installJar = false};
const SystemdSetup kWithBus{.systemBus = true};
// The start method takes 4 seconds before it launches the daemon.
const SystemdSetup kLateDaemon{.unitDropIn = "[Service]\nExecStartPre=/bin/sleep 4\n"};
// The unit is still starting for 3 seconds after the daemon answers, and
// still stopping for 3 seconds after the daemon has gone.
const SystemdSetup kSlowUnitMethods{
    .unitDropIn = "[Service]\nExecStartPost=/bin/sleep 3\nExecStopPost=/bin/sleep 3\n"};
const SystemdSetup kStartMethodFails{.journal = true, .javaScript = kFailingJava};
// java prints a line that begins as velkd's own do, on standard output and
// on standard error, and the daemon comes up; the unit's start then fails
// after its start method has succeeded.
const char *const kJavasLine = "velkd: the daemon is up";
const SystemdSetup kJavaSpeaksLikeVelkd{
    .journal = true,
    .unitDropIn = "[Service]\nExecStartPost=/bin/false\n",
    .javaScript = javaRunningTheDouble(std::string("echo '") + kJavasLine + "'; echo '" + kJavasLine + "' >&2\n")};
// The unit's start method finds no java.
const SystemdSetup kNoJava{.journal = true,
                           .unitDropIn = "[Service]\nEnvironment=PATH=/nonexistent\nUnsetEnvironment=JAVA_HOME\n"};
// A journal for the unit's lines, and the system bus.
const SystemdSetup kJournalAndBus{.systemBus = true, .journal = true};
// Looks of a second at a time: a hung daemon takes no longer than that for
// each.
const SystemdSetup kQuickLooks{.properties = "TransactionTimeout = 1\n"};
// The start method is done 5 s after the daemon answers; with a step that
// fails after 6 s, the start fails then.
const SystemdSetup kSlowStartPost{.unitDropIn = "[Service]\nExecStartPost=/bin/sleep 5\n"};
const SystemdSetup kFailingStartPost{.unitDropIn = "[Service]\nExecStartPost=/bin/sh -c 'sleep 6; exit 1'\n"};
// systemd starts the failing unit three times, a second apart, before it
// gives up.
const SystemdSetup kRetriedStartFails{
    .unitDropIn = "[Unit]\nStartLimitIntervalSec=60\nStartLimitBurst=3\n\n"
                  "[Service]\nRestart=on-failure\nRestartSec=1\n",
    .javaScript = kFailingJava};
// The stop method fails; systemd's SIGTERM still ends the daemon.
const SystemdSetup kStopMethodFails{.unitDropIn = "[Service]\nExecStop=\nExecStop=/bin/false\n"};
// The shipped example drop-in: the daemon as the system user velk, its token
// in /run/velk.  A token left in the unit's private /tmp would be out of
// root's reach, and status would fail.  The drop-in hides /tmp, /root and
// /home from the daemon, where a build tree may well live (a fresh machine's
// checkout is in /root): the build and source trees are shown to it again,
// read-only, as an installed daemon's files would be, below searchable
// empty /root and /home (under systemd 257's ProtectHome=tmpfs the start
// method could not be run from there: status 203).
const SystemdSetup kDedicatedUser{
    .unitDropIn = readText(VELK_TEST_SOURCE_DIR "/packaging/velkd-dedicated-user.conf") +
                  "\n# The build tree, wherever it is.\n[Service]\nProtectHome=no\n"
                  "TemporaryFileSystem=/root:ro,mode=0755 /home:ro,mode=0755\n"
                  "BindReadOnlyPaths=" VELK_TEST_BINARY_DIR " " VELK_TEST_SOURCE_DIR "\n",
    .systemUser = "velk"};
// The recipe of README and velkd(8) from a daemon the shipped unit runs as
// root: stop it, add the drop-in, reload systemd, start it.
const SystemdSetup kDedicatedUserLater{.systemUser = "velk", .spareDropIn = kDedicatedUser.unitDropIn};
const char *const kAddTheDropIn = "mkdir -p /run/systemd/system/" VELK_SYSTEMD_UNIT ".d && cp {state}/spare.conf "
                                  "/run/systemd/system/" VELK_SYSTEMD_UNIT ".d/30-dedicated-user.conf && "
                                  "systemctl daemon-reload";
// The unit an administrator writes from velkd(8), with a journal for its
// method's lines and the system bus.
const SystemdSetup kMinimalUnit{.unitKind = UnitKind::Minimal, .systemBus = true, .journal = true};
// Its java takes two seconds to exit after the daemon has stopped.
const SystemdSetup kMinimalUnitSlowToExit{
    .unitKind = UnitKind::Minimal, .systemBus = true, .journal = true, .javaScript = javaSlowToExit()};
// It asks for a PID file where none can be written, and leaves whatever
// its start method leaves behind.
const SystemdSetup kUnwritablePidFile{.unitKind = UnitKind::Minimal,
                                      .journal = true,
                                      .unitDropIn = "[Service]\nPIDFile=/run/no-such-directory/java.pid\n"
                                                    "KillMode=process\n"};
// A program that is not the daemon holds its UDP port: it names admin port
// 0 to every query.
const char *const kHoldThePort =
    "perl -MIO::Socket::INET -e '$s = IO::Socket::INET->new(LocalAddr => \"127.0.0.1:3809\", Proto => \"udp\") "
    "or die; while (1) { $p = $s->recv($m, 64); $s->send(\"0\\0\", 0, $p) }' >/dev/null 2>&1 & "
    "echo $! >{state}/holder";

// systemd's stop timeout, short here, ends the stop method and then the
// daemon itself.
const SystemdSetup kDaemonThatStaysUp{.unitDropIn = "[Service]\nTimeoutStopSec=5\n",
                                      .javaScript = javaRunningADaemonThatStaysUp(90s)};
// The same for a unit masked while it runs.  Up to systemd 252 at least, a
// masked unit keeps its drop-ins, TimeoutStopSec=5 included; systemd 257
// loads none for it, and gives it no stop method and the default stop
// timeout of 90 s: this double ends by itself within that, after its 30 s.
const SystemdSetup kMaskedDaemonThatStaysUp{.unitDropIn = kDaemonThatStaysUp.unitDropIn,
                                            .javaScript = javaRunningADaemonThatStaysUp(30s)};

// A multi-user.target that the unit's link can go into, running, and one
// that an isolate may go to.
const char *const kMultiUserTarget =
    "printf '[Unit]\\nDescription=Multi-user\\nDefaultDependencies=no\\nAllowIsolate=yes\\n' "
    ">/run/systemd/system/multi-user.target && systemctl daemon-reload && systemctl start multi-user.target";
// A change of that target's files that systemd takes in only when it
// reloads: its Description shows whether it did.
const char *const kReloadMarker = "mkdir -p /run/systemd/system/multi-user.target.d && printf "
                                  "'[Unit]\\nDescription=Reloaded\\n' >/run/systemd/system/multi-user.target.d/marker.conf";
const char *const kNotReloaded = "Description=Multi-user\n";
const std::vector<std::string> kTargetDescription{"show", "-p", "Description", "multi-user.target"};
const std::vector<std::string> kWantedBy{"show", "-p", "WantedBy", VELK_SYSTEMD_UNIT};
const After kStoppedByIsolate{"enabled-runtime", "inactive", "disabled", 0};
// An isolate to that target, returning once the unit has finished stopping,
// if the isolate stops it.
const char *const kIsolate =
    "systemctl isolate multi-user.target >/dev/null 2>&1 && for i in $(seq 200); do "
    "[ \"$(systemctl show -p ActiveState --value " VELK_SYSTEMD_UNIT ")\" != deactivating ] && break; sleep 0.1; done";
const After kMaskedAndOff{"masked-runtime", "inactive", "disabled", 0};
const After kMaskedAndFailed{"masked-runtime", "failed", "maintenance", 1};
const After kStopFailedIt{"disabled", "failed", "maintenance", 1};

// Each of the first 120 allocations of is-enabled, enable and disable made
// to fail in turn (the shim's VELK_FAIL_ALLOCATION): every reason line that
// is not systemd's own answer says that memory ran out.  What is printed is
// the lines that do not.  The sanitizers keep the allocator to themselves.
std::string reasonsWithoutMemory()
{
    if (VELK_TEST_SANITIZED)
        return ":";
    return std::string("for w in is-enabled enable disable; do for n in $(seq 120); do "
                       "LD_PRELOAD=" FAULT_SHIM " VELK_FAIL_ALLOCATION=$n ") +
           VELKD_BINARY + " $w 2>&1 >/dev/null; done; done | grep -v -i -e memory -e '(org.freedesktop.' || true";
}

// The unit's main process, as the shell steps name it.
const char *const kMainPid = "$(systemctl show -p MainPID --value " VELK_SYSTEMD_UNIT ")";

// "Name=value" lines.
std::map<std::string, std::string> properties(const std::string &text)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

std::string lineOrNothing(const std::string &text)
{
    return text.empty() ? text : text + "\n";
}

// A build tree in a home that nobody may not search (a fresh machine's
// checkout in /root) hides the properties directory from nobody: velkd
// says so, one line per file, which is not what these steps are about.
std::string withoutPassedOverFiles(const std::string &err)
{
    std::string kept;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.find("; its settings are not used") == std::string::npos)
            kept += line + "\n";
    return kept;
}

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

    ProcessResult runStep(const Step &step) const
    {
        if (step.who == Who::Systemctl)
            return systemd_->systemctl(step.words);
        if (step.who == Who::Shell)
            return systemd_->run({"/bin/sh", "-c", withState(step.words.front())});
        return systemd_->velkd(step.words.front(), step.who == Who::Nobody);
    }

    // A shell step's command, "{state}" naming the harness's directory.
    std::string withState(std::string command) const
    {
        const std::string state = systemd_->statePath();
        for (size_t at = command.find("{state}"); at != std::string::npos; at = command.find("{state}", at))
            command.replace(at, 7, state);
        return command;
    }

    // What systemd and the library report now, without waiting.
    void expectAfter(const After &after, const std::string &where) const
    {
        // is-enabled reads the unit files; the unit's UnitFileState property,
        // which systemctl status shows, follows them only after a reload.
        std::string fileState = systemd_->systemctl({"is-enabled", VELK_SYSTEMD_UNIT}).out;
        // For a unit that is not installed, is-enabled prints nothing up to
        // systemd 255 and "not-found" from 256 on; the property stays empty.
        if (fileState == "not-found\n")
            fileState.clear();
        auto unit = properties(
            systemd_->systemctl({"show", "-p", "UnitFileState", "-p", "ActiveState", VELK_SYSTEMD_UNIT}).out);
        auto probed = properties(systemd_->run({SERVICE_STATE_PROBE}).out);
        EXPECT_EQ(fileState, lineOrNothing(after.unitFileState)) << where;
        EXPECT_EQ(unit["UnitFileState"], after.unitFileState) << where;
        if (after.activeState != nullptr) {
            EXPECT_EQ(unit["ActiveState"], after.activeState) << where;
        }
        if (after.state != nullptr) {
            EXPECT_EQ(probed["state"], after.state) << where;
        }
        if (after.serviceEnabled != -1) {
            EXPECT_EQ(probed["isServiceEnabled"], std::to_string(after.serviceEnabled)) << where;
        }
    }

    std::unique_ptr<NamespacedSystemd> systemd_;
};

TEST_P(ServiceControl, EachStepPrintsItsLineAndLeavesTheUnitAsSystemdReportsIt)
{
    int n = 0;
    for (const Step &planned : GetParam().steps) {
        ++n;
        ProcessResult r = runStep(planned);
        const bool other = planned.otherwise && r.exitStatus == planned.otherwise->exitStatus;
        const Step &step = other ? *planned.otherwise : planned;
        if (step.who == Who::Nobody)
            r.err = withoutPassedOverFiles(r.err);
        std::string where = "step " + std::to_string(n) + ":";
        for (const std::string &word : step.words)
            where += " " + word;
        if (step.who == Who::Nobody)
            where += " (as nobody)";
        EXPECT_EQ(r.out, step.out) << where << "\nstderr: " << r.err;
        EXPECT_EQ(r.exitStatus, step.exitStatus) << where << "\nstderr: " << r.err;
        EXPECT_FALSE(r.timedOut) << where;
        if (step.errHas && step.errHas->empty()) {
            EXPECT_EQ(r.err, "") << where;
        } else if (step.errHas && step.who != Who::Systemctl) {
            EXPECT_EQ(r.err.rfind("velkd: ", 0), 0u) << where << "\nstderr: " << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << where << "\nstderr: " << r.err;
        }
        if (step.errHas) {
            for (const std::string &text : *step.errHas)
                EXPECT_NE(r.err.find(text), std::string::npos) << where << ": no \"" << text << "\" in\n" << r.err;
        }
        for (const std::string &text : step.errLacks)
            EXPECT_EQ(r.err.find(text), std::string::npos) << where << ": \"" << text << "\" in\n" << r.err;
        EXPECT_GE(r.elapsed, step.atLeast) << where;
        if (step.below > 0ms) {
            EXPECT_LT(r.elapsed, step.below) << where;
        }
        expectAfter(step.after, where);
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
                 {root("is-enabled", kNotEnabled, 1, kOff), root("enable", kEnableOk, 0, kEnabledForGood),
                  root("is-enabled", kEnabled, 0, kEnabledForGood),
                  // The private socket is root's; without a bus nobody reads.
                  unchecked(nobody("is-enabled", kNotEnabled, 1, kEnabledForGood)),
                  root("start", kStartOk, 0, kRunningForGood)}},
        // A lasting disable takes the temporary enable of start with it.
        Scenario{"DisableForGoodAfterATemporaryStart", kDaemonUnit,
                 {root("disable", kDisableOk, 0, kOff), root("start", kStartOk, 0, kRunningUntilBoot),
                  root("disable", kDisableOk, 0, kDisabledForGood), root("stop", kStopOk, 0, kOff),
                  root("is-enabled", kNotEnabled, 1, kOff)}},
        Scenario{"DisableForGoodAfterALastingEnable", kDaemonUnit,
                 {root("start", kStartOk, 0, kRunningUntilBoot), root("enable", kEnableOk, 0, kRunningForGood),
                  root("disable", kDisableOk, 0, kDisabledForGood), root("stop", kStopOk, 0, kOff)}},
        // systemd's main process is the java svcStart launched, from the PID
        // file, as soon as start returns.
        Scenario{"StartUntilNextBoot", kDaemonUnit,
                 {root("start", kStartOk, 0, kRunningUntilBoot), root("status", kRunning, 0, kRunningUntilBoot),
                  shell(std::string("cat /proc/") + kMainPid + "/comm; test \"$(cat " VELK_PID_FILE ")\" = " + kMainPid +
                            " && echo same",
                        "java\nsame\n", kRunningUntilBoot),
                  root("is-enabled", kNotEnabled, 1, kRunningUntilBoot)}},
        Scenario{"StopAfterStart", kDaemonUnit,
                 {root("start", kStartOk, 0, kRunningUntilBoot), root("stop", kStopOk, 0, kOff),
                  root("status", kNotRunning, 3, kOff)}},
        // A temporary stop leaves the unit file enabled, and the instance
        // reads as disabled until it starts again.
        Scenario{"StopLeavesTheLastingEnable", kDaemonUnit,
                 {root("enable", kEnableOk, 0, kEnabledForGood), root("start", kStartOk, 0, kRunningForGood),
                  root("stop", kStopOk, 0, {"enabled", "inactive", "disabled", 0}),
                  root("is-enabled", kEnabled, 0, {"enabled", "inactive", "disabled", 0})}},
        Scenario{"Restart", kDaemonUnit,
                 {root("start", kStartOk, 0, kRunningUntilBoot),
                  root("restart", kStopOk + kStartOk, 0, kRunningUntilBoot),
                  root("status", kRunning, 0, kRunningUntilBoot)}},
        Scenario{"ReloadThroughSystemd", kDaemonUnit,
                 {root("start", kStartOk, 0, kRunningUntilBoot),
                  systemctl({"reload", VELK_SYSTEMD_UNIT}, "", 0, kRunningUntilBoot),
                  systemctl({"show", "-p", "Documentation", "--value", VELK_SYSTEMD_UNIT}, "\"man:velkd(8)\"\n", 0,
                            kRunningUntilBoot),
                  // systemd ends a start that outlasts svcStart's wait and its
                  // last look, not after its default 90 s.
                  systemctl({"show", "-p", "TimeoutStartUSec", "--value", VELK_SYSTEMD_UNIT}, "45s\n", 0,
                            kRunningUntilBoot)}},
        // The daemon runs as root and its token file is root's alone: nobody
        // reaches the daemon but cannot authenticate, and the service
        // manager cannot be reached by nobody (no system bus).  The daemon
        // stays up, and each stop says so once its 20 seconds are over.
        Scenario{"StopByAnotherUser", kDaemonUnit,
                 {root("start", kStartOk, 0, kRunningUntilBoot),
                  saying(lasting(nobody("stop", kStopFailed, 1, kRunningUntilBoot), 20s, 26s),
                         {"failed to disable the service until the next boot: cannot reach the service manager"}),
                  unchecked(nobody("status", kStatusFailed, 3, kRunningUntilBoot)),
                  root("status", kRunning, 0, kRunningUntilBoot)}},
        Scenario{"SvcStopByAnotherUser", kDaemonUnit,
                 {root("start", kStartOk, 0, kRunningUntilBoot),
                  unchecked(lasting(nobody("svcStop", kStopFailed, 1, kRunningUntilBoot), 20s, 26s)),
                  root("status", kRunning, 0, kRunningUntilBoot)}},
        Scenario{"RestartByAnotherUser", kDaemonUnit,
                 {root("start", kStartOk, 0, kRunningUntilBoot),
                  unchecked(lasting(nobody("restart", kStopFailed, 1, kRunningUntilBoot), 20s, 26s)),
                  root("status", kRunning, 0, kRunningUntilBoot)}},
        // Over the system bus systemd refuses nobody at once; start and stop
        // wait for the daemon all the same, and name the refusal first.
        Scenario{"StartByAnotherUserOverTheBus", kWithBus,
                 {saying(lasting(nobody("start", kStartFailed, 3, kOff), 30s, 36s),
                         {"failed to enable the service until the next boot: ", kAccessDenied, "after 3"})}},
        Scenario{"StopByAnotherUserOverTheBus", kWithBus,
                 {root("start", kStartOk, 0, kRunningUntilBoot),
                  saying(lasting(nobody("stop", kStopFailed, 1, kRunningUntilBoot), 20s, 26s),
                         {"failed to disable the service until the next boot: ", kAccessDenied})}},
        Scenario{"UnitNotInstalled", kNoUnit,
                 {shell(reasonsWithoutMemory(), "", {"", "inactive", "(none)", 0}),
                  saying(root("enable", kEnableFailed, 1, {"", "inactive", "(none)", 0}),
                         {"failed to enable the service: ", VELK_SYSTEMD_UNIT}),
                  saying(root("disable", kDisableFailed, 1, {"", "inactive", "(none)", 0}),
                         {"failed to disable the service: ", VELK_SYSTEMD_UNIT}),
                  unchecked(root("is-enabled", kNotEnabled, 1, {"", "inactive", "(none)", 0}))}},
        Scenario{"OverTheSystemBus", kWithBus,
                 {root("enable", kEnableOk, 0, kEnabledForGood), nobody("is-enabled", kEnabled, 0, kEnabledForGood),
                  saying(nobody("disable", kDisableFailed, 1, kEnabledForGood),
                         {"failed to disable the service: ", "(org.freedesktop.DBus.Error."}),
                  saying(nobody("enable", kEnableFailed, 1, kEnabledForGood),
                         {"failed to enable the service: ", "(org.freedesktop.DBus.Error."}),
                  root("disable", kDisableOk, 0, kDisabledForGood),
                  nobody("is-enabled", kNotEnabled, 1, kDisabledForGood)}},
        Scenario{"DedicatedUser", kDedicatedUser,
                 {root("start", kStartOk, 0, kRunningUntilBoot), root("status", kRunning, 0, kRunningUntilBoot),
                  systemctl({"show", "-p", "User", "-p", "RuntimeDirectory", VELK_SYSTEMD_UNIT},
                            "User=velk\nRuntimeDirectory=velk " VELK_SYSTEMD_RUNTIME_DIRECTORY "\n", 0,
                            kRunningUntilBoot),
                  // The PID file is the user's, and names the java.
                  shell("stat -c %U " VELK_PID_FILE "; cat /proc/$(cat " VELK_PID_FILE ")/comm", "velk\njava\n",
                        kRunningUntilBoot),
                  root("reload", "Reloading Tesmar ... OK\n", 0, kRunningUntilBoot),
                  root("stop", kStopOk, 0, kOff)}},
        // The recipe from a running daemon: it is root's until the stop, the
        // dedicated user's after the start, and restarts as that user.
        Scenario{"DedicatedUserFromARunningDaemon", kDedicatedUserLater,
                 {root("start", kStartOk, 0, kRunningUntilBoot), root("stop", kStopOk, 0, kOff),
                  shell(kAddTheDropIn, "", kOff), root("start", kStartOk, 0, kRunningUntilBoot),
                  shell(std::string("ps -o user= -p ") + kMainPid, "velk\n", kRunningUntilBoot),
                  root("restart", kStopOk + kStartOk, 0, kRunningUntilBoot),
                  root("status", kRunning, 0, kRunningUntilBoot), root("stop", kStopOk, 0, kOff)}},
        // A unit that asks for no PID file: svcStart writes none, and
        // systemd finds the java it launched as the unit's main process.
        Scenario{"MinimalUnit", kMinimalUnit,
                 {root("start", kStartOk, 0, kStaticRunning), root("status", kRunning, 0, kStaticRunning),
                  shell(std::string("cat /proc/") + kMainPid + "/comm", "java\n", kStaticRunning),
                  root("restart", kStopOk + kStartOk, 0, kStaticRunning), root("stop", kStopOk, 0, kStaticOff),
                  root("status", kNotRunning, 3, kStaticOff)}},
        // A unit without SuccessExitStatus=143: svcStop, its stop method,
        // returns once the java that systemd named it has ended by itself,
        // so that no SIGTERM of systemd's makes the stop fail the unit.
        Scenario{"MinimalUnitSlowToExit", kMinimalUnitSlowToExit,
                 {root("start", kStartOk, 0, kStaticRunning), lasting(root("stop", kStopOk, 0, kStaticOff), 2s),
                  systemctl({"show", "-p", "Result", "-p", "ExecMainStatus", VELK_SYSTEMD_UNIT},
                            "Result=success\nExecMainStatus=0\n", 0, kStaticOff)}},
        // Beside what holds the daemon's ports the unit's start fails, and
        // says what holds them (its PID, where nothing hides it) and how the
        // unit can have them.
        Scenario{"MinimalUnitBesideWhatHoldsThePorts", kMinimalUnit,
                 {shell(kHoldThePort, "", kStaticOff),
                  saying(root("start", kStartFailed, 3, kStaticFailed),
                         {std::string(kMethodSaid) +
                              "something that the service manager did not start holds the daemon's ports (PID ",
                          ", user root); end it, or give the daemon another DaemonPort, then 'velkd start'"}),
                  shell("kill $(cat {state}/holder); " + std::string(VELKD_BINARY) + " svcStart >/dev/null 2>&1; echo $?",
                        "0\n", kStaticFailed),
                  saying(root("start", kStartFailed, 3, kStaticFailed),
                         {std::string(kMethodSaid) + "a daemon that the service manager did not start answers (PID ",
                          kHandOver}),
                  root("svcStop", kStopOk, 0, kStaticFailed),
                  root("start", kStartOk, 0, kStaticRunning)}},
        // A PID file the unit asks for that cannot be written fails the
        // start, and the java launched does not stay behind.
        Scenario{"UnwritablePidFile", kUnwritablePidFile,
                 {saying(root("start", kStartFailed, 3, kStaticFailed),
                         {std::string(kMethodSaid) +
                          "the daemon's PID could not be written to the unit's PID file "
                          "/run/no-such-directory/java.pid: No such file or directory; the java launched was ended"}),
                  shell("ps -e -o comm= | grep -cx java || true", "0\n", kStaticFailed)}},
        // The unit refuses to start while the daemon's jar is missing, and
        // start says so at once: well before its 30-second wait would end,
        // with a margin no load on the machine reaches.
        Scenario{"StartWithoutTheDaemon", kNoDaemon,
                 {saying(lasting(root("start", kStartFailed, 3, {"enabled-runtime", "inactive", nullptr, -1}), 0s, 20s),
                         {VELK_SYSTEMD_UNIT, kSeeStatusAndJournal, kEnableLeft}),
                  saying(systemctl({"start", VELK_SYSTEMD_UNIT}, "", 1, {"enabled-runtime", "inactive", nullptr, -1}),
                         {"Assertion failed on job for " VELK_SYSTEMD_UNIT "."})}},
        // A start method that fails ends start as soon as systemd has
        // failed the unit, with what the method said; a stop then leaves it
        // failed and says nothing.
        Scenario{"StartMethodFails", kStartMethodFails,
                 {saying(lasting(root("start", kStartFailed, 3, {"enabled-runtime", "failed", "maintenance", 1}),
                                 0s, 6s),
                         {"Job for " VELK_SYSTEMD_UNIT " failed because the control process exited with error code.",
                          kSeeStatusAndJournal, std::string(kMethodSaid) + "java exited with status 1 before the daemon answered",
                          kEnableLeft}),
                  root("stop", kStopOk, 0, {"disabled", "failed", "maintenance", 1})}},
        // What java prints is not what the unit's method said, even where
        // it begins as velkd's lines do; the journal has it under java's
        // name.
        Scenario{"JavaSpeaksLikeVelkd", kJavaSpeaksLikeVelkd,
                 {notSaying(saying(root("start", kStartFailed, 3, {"enabled-runtime", "failed", "maintenance", 1}),
                                   {"Job for " VELK_SYSTEMD_UNIT " failed", kSeeStatusAndJournal}),
                            {kMethodSaid}),
                  shell("journalctl --no-pager -o cat -t java", std::string(kJavasLine) + "\n" + kJavasLine + "\n",
                        {"enabled-runtime", "failed", "maintenance", 1})}},
        // While systemd restarts the unit, start waits; once it gives up,
        // start ends.
        Scenario{"RetriedStartFails", kRetriedStartFails,
                 {saying(lasting(root("start", kStartFailed, 3, {"enabled-runtime", "failed", "maintenance", 1}),
                                 2s, 15s),
                         {"Job for " VELK_SYSTEMD_UNIT " failed", kSeeStatusAndJournal})}},
        Scenario{"StopMethodFails", kStopMethodFails,
                 {root("start", kStartOk, 0, kRunningUntilBoot),
                  saying(lasting(root("stop", kStopFailed, 1, {"disabled", "failed", "maintenance", 1}), 0s, 10s),
                         {"Stopping " VELK_SYSTEMD_UNIT " left it failed because the control process exited with error code.",
                          kSeeStatusAndJournal})}},
        // start and stop end with systemd's job, not with the daemon.
        Scenario{"StartAndStopWaitForTheUnit", kSlowUnitMethods,
                 {lasting(root("start", kStartOk, 0, kRunningUntilBoot), 3s),
                  lasting(root("restart", kStopOk + kStartOk, 0, kRunningUntilBoot), 6s),
                  lasting(root("stop", kStopOk, 0, kOff), 3s)}},
        Scenario{"StartWaitsForALateDaemon", kLateDaemon,
                 {lasting(root("start", kStartOk, 0, kRunningUntilBoot), 4s),
                  root("status", kRunning, 0, kRunningUntilBoot)}},
        Scenario{"StartWithoutJava", kNoJava,
                 {saying(lasting(root("start", kStartFailed, 3, {"enabled-runtime", "failed", "maintenance", 1}),
                                 0s, 6s),
                         {"Job for " VELK_SYSTEMD_UNIT " failed because the control process exited with error code.",
                          std::string(kMethodSaid) +
                              "no java found in the absolute directories of PATH (PATH=/nonexistent)"})}},
        // A daemon started by hand answers already: the unit's start method
        // launches nothing and fails, and the daemon stays up.  Handed over,
        // the service runs it.
        Scenario{"DaemonStartedOutsideTheUnit", kJournalAndBus,
                 {shell(std::string(VELKD_BINARY) + " svcStart >/dev/null 2>&1; echo $?", "0\n", kOff),
                  saying(lasting(root("start", kStartFailed, 3, {"enabled-runtime", "failed", "maintenance", 1}),
                                 0s, 6s),
                         {"Job for " VELK_SYSTEMD_UNIT " failed because the control process exited with error code.",
                          std::string(kMethodSaid) + "a daemon that the service manager did not start answers (",
                          kHandOver}),
                  root("status", kRunning, 0, {"enabled-runtime", "failed", "maintenance", 1}),
                  root("svcStop", kStopOk, 0, {"enabled-runtime", "failed", "maintenance", 1}),
                  root("start", kStartOk, 0, kRunningUntilBoot)}},
        // A hung daemon: its UDP port goes unanswered, which svcStop takes for
        // down; systemd's SIGTERM (with SIGCONT) then ends it, and stop
        // reports what the unit and the daemon say when it returns.
        Scenario{"StopOfAHungDaemon", kQuickLooks,
                 {root("start", kStartOk, 0, kRunningUntilBoot),
                  shell(std::string("kill -STOP ") + kMainPid, "", kRunningUntilBoot),
                  lasting(root("stop", kStopOk, 0, kOff), 0s, 32s), root("status", kNotRunning, 3, kOff)}},
        // A daemon deaf to SIGTERM: systemd ends the stop method and then
        // kills the daemon once the unit's TimeoutStopSec is over, twice, and
        // the unit ends failed.
        Scenario{"StopOfADaemonThatStaysUp", kDaemonThatStaysUp,
                 {root("start", kStartOk, 0, kRunningUntilBoot), root("status", kRunning, 0, kRunningUntilBoot),
                  saying(lasting(root("stop", kStopFailed, 1, {"disabled", "failed", "maintenance", 1}), 9s, 20s),
                         {"Stopping " VELK_SYSTEMD_UNIT " left it failed", kSeeStatusAndJournal}),
                  root("status", kNotRunning, 3, {"disabled", "failed", "maintenance", 1})}},
        // systemd re-executed while the start is under way: the job goes on,
        // and its failure is the start's.  Without a system bus the private
        // socket breaks, and is connected to again.
        Scenario{"ReexecutionDuringStart", kFailingStartPost,
                 {shell("(sleep 2.5; systemctl daemon-reexec) >/dev/null 2>&1 &", "", kOff),
                  saying(lasting(root("start", kStartFailed, 3, {"enabled-runtime", "failed", "maintenance", 1}),
                                 6s, 10s),
                         {"Job for " VELK_SYSTEMD_UNIT " failed"})}},
        // Re-executed half a second before a slow start's job ends: the job
        // ends before velkd has connected again, and is found gone within the
        // second it looks again.  A job gone counts as done; the unit is up.
        Scenario{"ReexecutionJustBeforeTheJobEnds", kSlowStartPost,
                 {shell("(sleep 4.5; systemctl daemon-reexec) >/dev/null 2>&1 &", "", kOff),
                  lasting(root("start", kStartOk, 0, kRunningUntilBoot), 5s, 8500ms)}},
        // A runtime mask during the start leaves the start job to finish.
        Scenario{"MaskDuringStart", kSlowStartPost,
                 {shell("(sleep 2.5; systemctl mask --runtime " VELK_SYSTEMD_UNIT ") >/dev/null 2>&1 &", "", kOff),
                  lasting(root("start", kStartOk, 0, {"masked-runtime", "active", nullptr, -1}), 5s, 15s),
                  root("status", kRunning, 0, {"masked-runtime", "active", nullptr, -1})}},
        // A stop during a slow start cancels it and nothing is left, as
        // systemctl stop says: the unit ends failed for the start it cut
        // short, which is not the stop's failure.  The start says that its
        // job was canceled.
        Scenario{"StopDuringASlowStart", kLateDaemon,
                 {shell(std::string("(") + VELKD_BINARY + " start >/run/start 2>&1; echo $? >>/run/start) & sleep 1", "",
                        {"enabled-runtime", nullptr, nullptr, -1}),
                  lasting(root("stop", kStopOk, 0, {"disabled", "failed", "maintenance", 1}), 0s, 10s),
                  root("status", kNotRunning, 3, {"disabled", "failed", "maintenance", 1}),
                  shell("for i in $(seq 100); do grep -q '^[0-9]' /run/start && break; sleep 0.1; done; cat /run/start",
                        kStartFailed + "velkd: Job for " VELK_SYSTEMD_UNIT " canceled. " + kSeeStatusAndJournal + "\n3\n",
                        {"disabled", "failed", "maintenance", 1})}},
        // So does a disable during a slow start.
        Scenario{"DisableDuringASlowStart", kLateDaemon,
                 {shell(std::string("(") + VELKD_BINARY + " start >/run/start 2>&1; echo $? >>/run/start) & sleep 1", "",
                        {"enabled-runtime", nullptr, nullptr, -1}),
                  root("disable", kDisableOk, 0, {"disabled", nullptr, nullptr, -1}),
                  shell("for i in $(seq 100); do grep -q '^[0-9]' /run/start && break; sleep 0.1; done; cat /run/start",
                        kStartFailed + "velkd: Job for " VELK_SYSTEMD_UNIT " canceled. " + kSeeStatusAndJournal + "\n3\n",
                        {"disabled", "failed", "maintenance", 1})}},
        // start and stop make systemd reload nothing: the runtime link that
        // start makes is in the files (is-enabled, the unit's UnitFileState),
        // and multi-user.target wants the unit only from systemd's next
        // reload on.  Until then an isolate stops the daemon, as it does one
        // that systemctl start started.
        Scenario{"StartAndStopReloadNothing", kDaemonUnit,
                 {shell(kMultiUserTarget, "", kOff), shell(kReloadMarker, "", kOff),
                  root("start", kStartOk, 0, kRunningUntilBoot), systemctl(kWantedBy, "WantedBy=\n", 0, kRunningUntilBoot),
                  root("stop", kStopOk, 0, kOff), root("start", kStartOk, 0, kRunningUntilBoot),
                  root("restart", kStopOk + kStartOk, 0, kRunningUntilBoot),
                  systemctl(kTargetDescription, kNotReloaded, 0, kRunningUntilBoot),
                  shell(kIsolate, "", kStoppedByIsolate)}},
        // After a reload while the daemon runs, the target wants the unit
        // and an isolate keeps it; the stop that removes the link then has
        // systemd reload, so that the unit no longer shows its old file
        // state and an isolate does not start it again.
        Scenario{"StopAfterAReloadWhileRunning", kDaemonUnit,
                 {shell(kMultiUserTarget, "", kOff), root("start", kStartOk, 0, kRunningUntilBoot),
                  systemctl({"daemon-reload"}, "", 0, kRunningUntilBoot),
                  systemctl(kWantedBy, "WantedBy=multi-user.target\n", 0, kRunningUntilBoot),
                  shell(kIsolate, "", kRunningUntilBoot), root("stop", kStopOk, 0, kOff),
                  systemctl(kWantedBy, "WantedBy=\n", 0, kOff), shell(kIsolate, "", kOff)}},
        // The unit's own files changed on disk since systemd loaded them:
        // start has systemd reload first, and runs what they say now.
        Scenario{"StartAfterTheUnitChanged", kDaemonUnit,
                 {root("start", kStartOk, 0, kRunningUntilBoot),
                  shell("printf '[Unit]\\nDescription=Changed\\n' >/run/systemd/system/" VELK_SYSTEMD_UNIT
                        ".d/50-changed.conf",
                        "", kRunningUntilBoot),
                  root("stop", kStopOk, 0, kOff), root("start", kStartOk, 0, kRunningUntilBoot),
                  systemctl({"show", "-p", "Description", "-p", "NeedDaemonReload", VELK_SYSTEMD_UNIT},
                            "Description=Changed\nNeedDaemonReload=no\n", 0, kRunningUntilBoot)}},
        // A masked unit is stopped as systemctl stop stops it; a stop that
        // leaves it failed says so, as for any other unit, and one that
        // leaves it stopped says OK.  Which it is, is systemd's: the unit's
        // drop-in's stop timeout kills the daemon (up to systemd 252), or
        // the daemon ends by itself within the default one (systemd 257).
        Scenario{"StopOfAMaskedUnit", kMaskedDaemonThatStaysUp,
                 {root("start", kStartOk, 0, kRunningUntilBoot),
                  shell("systemctl mask --runtime " VELK_SYSTEMD_UNIT " >/dev/null 2>&1", "",
                        {"masked-runtime", "active", "online", 1}),
                  either(saying(root("stop", kStopFailed, 1, kMaskedAndFailed),
                                {"Stopping " VELK_SYSTEMD_UNIT " left it failed"}),
                         root("stop", kStopOk, 0, kMaskedAndOff)),
                  // A unit that is stopped, not failed, systemd may have
                  // unloaded by now: nothing to reset.
                  shell("systemctl reset-failed " VELK_SYSTEMD_UNIT " 2>/dev/null || true", "", kMaskedAndOff),
                  root("stop", kStopOk, 0, kMaskedAndOff),
                  // Refused as a missing unit would be: the start ends at once,
                  // not after its 30 seconds.
                  saying(lasting(root("start", kStartFailed, 3, kMaskedAndOff), 0s, 20s),
                         {"failed to enable the service until the next boot: ", "(org.freedesktop.systemd1.UnitMasked)"})}},
        // A runtime mask during a stop that fails the unit changes nothing
        // of the stop's verdict, which comes at the job's end: with systemd
        // 257 the mask's reload gives the unit the default stop timeout, and
        // the job goes on until the daemon ends by itself.
        Scenario{"MaskDuringAFailingStop", kMaskedDaemonThatStaysUp,
                 {root("start", kStartOk, 0, kRunningUntilBoot),
                  shell("(sleep 2; systemctl mask --runtime " VELK_SYSTEMD_UNIT ") >/dev/null 2>&1 &", "", kRunningUntilBoot),
                  unchecked(lasting(root("stop", kStopFailed, 1, kMaskedAndFailed), 9s))}},
        // Two stops of one job say the same, whichever came first.
        Scenario{"TwoStopsAtOnce", kDaemonThatStaysUp,
                 {root("start", kStartOk, 0, kRunningUntilBoot),
                  shell(std::string("(") + VELKD_BINARY + " stop >/run/first 2>&1; echo $? >>/run/first) & sleep 0.5; " +
                            VELKD_BINARY + " stop >/run/second 2>&1; echo $? >>/run/second; wait; "
                            "grep -v velkd: /run/first; grep -c 'left it failed' /run/first; "
                            "grep -v velkd: /run/second; grep -c 'left it failed' /run/second",
                        kStopFailed + "1\n1\n" + kStopFailed + "1\n1\n", kStopFailedIt)}},
        // The unit's file removed (and systemd reloaded) while the daemon
        // runs: systemd has forgotten its stop method and its exit statuses,
        // and the stop job that ends the daemon leaves the unit failed.  The
        // stop says so once the job has ended, not after three times
        // systemd's default stop timeout.
        Scenario{"StopOfAUnitWhoseFileWasRemoved", kDaemonUnit,
                 {root("start", kStartOk, 0, kRunningUntilBoot),
                  shell("rm /usr/lib/systemd/system/" VELK_SYSTEMD_UNIT " && systemctl daemon-reload", "",
                        {"", "active", "online", 1}),
                  saying(lasting(root("stop", kStopFailed, 1, {"", "failed", "maintenance", 1}), 0s, 30s),
                         {"Stopping " VELK_SYSTEMD_UNIT " left it failed"}),
                  root("status", kNotRunning, 3, {"", "failed", "maintenance", 1})}},
        // A start queued behind a dependency that takes longer than the
        // wait: start says that its job is still queued.
        Scenario{"StartQueuedBehindASlowDependency", kDaemonUnit,
                 {shell("printf '[Unit]\\nDefaultDependencies=no\\n[Service]\\nType=oneshot\\nExecStart=/bin/sleep 90\\n' "
                        ">/run/systemd/system/velk-slow.service && printf '[Unit]\\nWants=velk-slow.service\\n"
                        "After=velk-slow.service\\n' >/run/systemd/system/" VELK_SYSTEMD_UNIT ".d/50-slow.conf && "
                        "systemctl daemon-reload",
                        "", kOff),
                  saying(lasting(root("start", kStartFailed, 3, {"enabled-runtime", "inactive", "offline", 1}), 30s),
                         {VELK_SYSTEMD_UNIT " is still inactive (dead) with its start job queued after 30 s"})}},
        // No unit: systemd refuses the change at once, and start and stop end
        // at once, whatever the daemon started by hand does: each well before
        // its wait (30 s, 20 s) would end, with a margin no load reaches.
        Scenario{"MissingUnit", kNoUnit,
                 {shell(std::string(VELKD_BINARY) + " svcStart >/dev/null 2>&1; echo $?", "0\n",
                        {"", "inactive", "(none)", 0}),
                  saying(lasting(root("start", kStartFailed, 3, {"", "inactive", "(none)", 0}), 0s, 20s),
                         {"failed to enable the service until the next boot: ", VELK_SYSTEMD_UNIT}),
                  saying(lasting(root("stop", kStopFailed, 1, {"", "inactive", "(none)", 0}), 0s, 14s),
                         {"failed to disable the service until the next boot: ", VELK_SYSTEMD_UNIT}),
                  root("status", kRunning, 0, {"", "inactive", "(none)", 0})}}),
    [](const auto &info) { return info.param.name; });

}  // namespace
