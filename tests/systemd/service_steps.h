// The parts velkd's service scenarios are made of: the texts velkd prints,
// what systemd reports after a step, the steps and the units' set-ups.
#ifndef TESTS_SYSTEMD_SERVICE_STEPS_H
#define TESTS_SYSTEMD_SERVICE_STEPS_H

#include <string>
#include <vector>

#include "service_scenario.h"
#include "support/daemon_double.h"

namespace service_scenarios {

using namespace std::chrono_literals;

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

inline Step root(const char *word, const std::string &out, int exitStatus, After after)
{
    return {Who::Root, {word}, out, exitStatus, after};
}
inline Step nobody(const char *word, const std::string &out, int exitStatus, After after)
{
    return {Who::Nobody, {word}, out, exitStatus, after};
}
inline Step systemctl(std::vector<std::string> words, const std::string &out, int exitStatus, After after)
{
    return {Who::Systemctl, std::move(words), out, exitStatus, after};
}
// A root shell command in the namespaces; a command it puts in the
// background keeps running after the step.
inline Step shell(std::string command, const std::string &out, After after)
{
    return {Who::Shell, {std::move(command)}, out, 0, after};
}
inline Step lasting(Step step, milliseconds atLeast, milliseconds below = 0ms)
{
    step.atLeast = atLeast;
    step.below = below;
    return step;
}
// Either step's whole outcome, whichever exit status the step ends with.
inline Step either(Step first, Step second)
{
    first.otherwise = std::make_shared<const Step>(std::move(second));
    return first;
}
// Whatever the step says on standard error, this test does not check.
inline Step unchecked(Step step)
{
    step.errHas.reset();
    return step;
}
// The step's "velkd: ..." line (systemctl's standard error) holds each of
// these texts.
inline Step saying(Step step, std::vector<std::string> texts)
{
    step.errHas = std::move(texts);
    return step;
}
// ... and none of these.
inline Step notSaying(Step step, std::vector<std::string> texts)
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
inline std::string doubleInTheDaemonsPlace(DoubleScript d, std::string &command)
{
    d.daemonPort = 3809;  // velkd's default: the unit's properties directory is empty
    d.tokenFile = "{state}/daemon/token";
    d.token = "Hx4mQ9vLt2Wk7RzB5nPc";
    for (const std::string &word : doubleCommandLine(d, "{state}/daemon/record"))
        command += " '" + word + "'";
    return "#!/bin/sh\n: >{state}/daemon/record\nprintf '%s\\n' '" + d.token + "' >{state}/daemon/token\n";
}

// The unit's java runs the daemon double in the daemon's place, once the
// shell has run first.
inline std::string javaRunningTheDouble(const std::string &first)
{
    DoubleScript d;
    d.lifetime = 90s;
    std::string command;
    const std::string start = doubleInTheDaemonsPlace(d, command);
    return start + first + "exec" + command + " >/dev/null\n";
}

// The unit's java runs the daemon double: it answers the stop request and
// stays up, deaf to SIGTERM as well, until its lifetime is over.
inline std::string javaRunningADaemonThatStaysUp(std::chrono::seconds lifetime)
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
inline std::string javaSlowToExit()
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
// start, with the journal held still until systemd has failed the unit:
// the start method has ended before the journal takes its line.  Prints
// start's exit status and output, then how many of its reason lines quote
// what the method said.
inline std::string startWhileTheJournalLags(const std::string &said)
{
    return std::string("j=$(systemctl show -p MainPID --value systemd-journald) && kill -STOP $j && { ") +
           VELKD_BINARY + " start >{state}/start.out 2>{state}/start.err & v=$!; for i in $(seq 300); do "
           "[ \"$(systemctl show -p ActiveState --value " VELK_SYSTEMD_UNIT ")\" = failed ] && break; sleep 0.1; "
           "done; kill -CONT $j; wait $v; echo $?; cat {state}/start.out; grep -c -F \"" +
           said + "\" {state}/start.err || true; }";
}
// A journal for the unit's lines, and the system bus.
const SystemdSetup kJournalAndBus{.systemBus = true, .journal = true};
// Looks of a second at a time: a hung daemon takes no longer than that for
// each.
const SystemdSetup kQuickLooks{.properties = "TransactionTimeout = 1\n"};
const SystemdSetup kQuickLooksUnderAMinimalUnit{.unitKind = UnitKind::MinimalInstallable,
                                                .properties = kQuickLooks.properties};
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
                  "BindReadOnlyPaths=" VELK_TEST_BINARY_DIR " " VELK_TEST_SOURCE_DIR "\n"
                  "# A scenario's java, and the directory it writes, through the private /tmp.\n"
                  "BindReadOnlyPaths=-{state}/java\nBindPaths=-{state}/daemon\n",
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
inline std::string reasonsWithoutMemory()
{
    if (VELK_TEST_SANITIZED)
        return ":";
    return std::string("for w in is-enabled enable disable; do for n in $(seq 120); do "
                       "LD_PRELOAD=" FAULT_SHIM " VELK_FAIL_ALLOCATION=$n ") +
           VELKD_BINARY + " $w 2>&1 >/dev/null; done; done | grep -v -i -e memory -e '(org.freedesktop.' || true";
}

// The units of a scenario that its set-up names, or that needs what only
// the shipped unit has (its PID file, its reload method, its assert), with
// or without the drop-in.
const std::vector<Unit> kItsOwnUnit{Unit::AsSetUp};
const std::vector<Unit> kShippedUnits{Unit::AsSetUp, Unit::DedicatedUser};

// The unit's main process, as the shell steps name it.
const char *const kMainPid = "$(systemctl show -p MainPID --value " VELK_SYSTEMD_UNIT ")";

}  // namespace service_scenarios

#endif
