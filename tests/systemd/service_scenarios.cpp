// velkd's service scenarios, the roads: lasting and temporary changes, who
// may make them, and the units an administrator may have in place of ours.
#include <utility>
#include <vector>

#include "service_scenario.h"
#include "service_steps.h"

namespace service_scenarios {

std::vector<Scenario> faultScenarios();

namespace {

std::vector<Scenario> roadScenarios()
{
    return {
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
        // file, as soon as start returns (a unit with one: MinimalUnit has
        // none).
        Scenario{"StartUntilNextBoot", kDaemonUnit,
                 {root("start", kStartOk, 0, kRunningUntilBoot), root("status", kRunning, 0, kRunningUntilBoot),
                  shell(std::string("cat /proc/") + kMainPid + "/comm; test \"$(cat " VELK_PID_FILE ")\" = " + kMainPid +
                            " && echo same",
                        "java\nsame\n", kRunningUntilBoot),
                  root("is-enabled", kNotEnabled, 1, kRunningUntilBoot)}, kShippedUnits},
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
        // The shipped unit's reload method, and its start timeout.
        Scenario{"ReloadThroughSystemd", kDaemonUnit,
                 {root("start", kStartOk, 0, kRunningUntilBoot),
                  systemctl({"reload", VELK_SYSTEMD_UNIT}, "", 0, kRunningUntilBoot),
                  systemctl({"show", "-p", "Documentation", "--value", VELK_SYSTEMD_UNIT}, "\"man:velkd(8)\"\n", 0,
                            kRunningUntilBoot),
                  // systemd ends a start that outlasts svcStart's wait and its
                  // last look, not after its default 90 s.
                  systemctl({"show", "-p", "TimeoutStartUSec", "--value", VELK_SYSTEMD_UNIT}, "45s\n", 0,
                            kRunningUntilBoot)}, kShippedUnits},
        // Who may stop the daemon is a matter of its token, which the
        // drop-in makes the dedicated user's, not of the unit's methods: these
        // run under the shipped unit, with and without it.
        //
        // The daemon runs as root and its token file is root's alone: nobody
        // reaches the daemon but cannot authenticate, and the service
        // manager cannot be reached by nobody (no system bus).  The daemon
        // stays up, and each stop says so once its 20 seconds are over.
        Scenario{"StopByAnotherUser", kDaemonUnit,
                 {root("start", kStartOk, 0, kRunningUntilBoot),
                  saying(lasting(nobody("stop", kStopFailed, 1, kRunningUntilBoot), 20s, 26s),
                         {"failed to disable the service until the next boot: cannot reach the service manager"}),
                  unchecked(nobody("status", kStatusFailed, 3, kRunningUntilBoot)),
                  root("status", kRunning, 0, kRunningUntilBoot)}, kShippedUnits},
        Scenario{"SvcStopByAnotherUser", kDaemonUnit,
                 {root("start", kStartOk, 0, kRunningUntilBoot),
                  unchecked(lasting(nobody("svcStop", kStopFailed, 1, kRunningUntilBoot), 20s, 26s)),
                  root("status", kRunning, 0, kRunningUntilBoot)}, kShippedUnits},
        Scenario{"RestartByAnotherUser", kDaemonUnit,
                 {root("start", kStartOk, 0, kRunningUntilBoot),
                  unchecked(lasting(nobody("restart", kStopFailed, 1, kRunningUntilBoot), 20s, 26s)),
                  root("status", kRunning, 0, kRunningUntilBoot)}, kShippedUnits},
        // Over the system bus systemd refuses nobody at once; start and stop
        // wait for the daemon all the same, and name the refusal first.
        Scenario{"StartByAnotherUserOverTheBus", kWithBus,
                 {saying(lasting(nobody("start", kStartFailed, 3, kOff), 30s, 36s),
                         {"failed to enable the service until the next boot: ", kAccessDenied, "after 3"})}, kItsOwnUnit},
        Scenario{"StopByAnotherUserOverTheBus", kWithBus,
                 {root("start", kStartOk, 0, kRunningUntilBoot),
                  saying(lasting(nobody("stop", kStopFailed, 1, kRunningUntilBoot), 20s, 26s),
                         {"failed to disable the service until the next boot: ", kAccessDenied})}, kShippedUnits},
        Scenario{"UnitNotInstalled", kNoUnit,
                 {shell(reasonsWithoutMemory(), "", {"", "inactive", "(none)", 0}),
                  saying(root("enable", kEnableFailed, 1, {"", "inactive", "(none)", 0}),
                         {"failed to enable the service: ", VELK_SYSTEMD_UNIT}),
                  saying(root("disable", kDisableFailed, 1, {"", "inactive", "(none)", 0}),
                         {"failed to disable the service: ", VELK_SYSTEMD_UNIT}),
                  unchecked(root("is-enabled", kNotEnabled, 1, {"", "inactive", "(none)", 0}))}, kItsOwnUnit},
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
                  root("stop", kStopOk, 0, kOff)}, kItsOwnUnit},
        // The recipe from a running daemon: it is root's until the stop, the
        // dedicated user's after the start, and restarts as that user.
        Scenario{"DedicatedUserFromARunningDaemon", kDedicatedUserLater,
                 {root("start", kStartOk, 0, kRunningUntilBoot), root("stop", kStopOk, 0, kOff),
                  shell(kAddTheDropIn, "", kOff), root("start", kStartOk, 0, kRunningUntilBoot),
                  shell(std::string("ps -o user= -p ") + kMainPid, "velk\n", kRunningUntilBoot),
                  root("restart", kStopOk + kStartOk, 0, kRunningUntilBoot),
                  root("status", kRunning, 0, kRunningUntilBoot), root("stop", kStopOk, 0, kOff)}, kItsOwnUnit},
        // A unit that asks for no PID file: svcStart writes none, and
        // systemd finds the java it launched as the unit's main process.
        // Without an [Install] section it cannot be enabled for good, and
        // enable says so, starting nothing; start runs it all the same.
        Scenario{"MinimalUnit", kMinimalUnit,
                 {saying(root("enable", kEnableFailed, 1, kStaticOff),
                         {"failed to enable the service: " VELK_SYSTEMD_UNIT " has no [Install] section"}),
                  root("is-enabled", kNotEnabled, 1, kStaticOff), root("start", kStartOk, 0, kStaticRunning), root("status", kRunning, 0, kStaticRunning),
                  shell(std::string("cat /proc/") + kMainPid + "/comm", "java\n", kStaticRunning),
                  root("restart", kStopOk + kStartOk, 0, kStaticRunning), root("stop", kStopOk, 0, kStaticOff),
                  root("status", kNotRunning, 3, kStaticOff)}, kItsOwnUnit},
        // A unit without SuccessExitStatus=143: svcStop, its stop method,
        // returns once the java that systemd named it has ended by itself,
        // so that no SIGTERM of systemd's makes the stop fail the unit.
        Scenario{"MinimalUnitSlowToExit", kMinimalUnitSlowToExit,
                 {root("start", kStartOk, 0, kStaticRunning), lasting(root("stop", kStopOk, 0, kStaticOff), 2s),
                  systemctl({"show", "-p", "Result", "-p", "ExecMainStatus", VELK_SYSTEMD_UNIT},
                            "Result=success\nExecMainStatus=0\n", 0, kStaticOff)}, kItsOwnUnit},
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
                  root("start", kStartOk, 0, kStaticRunning)}, kItsOwnUnit},
        // Under the shipped unit, which hides the other processes from its
        // methods, the start method names the user of what holds the ports,
        // and velkd start, outside the unit, its PID.
        Scenario{"BesideWhatHoldsThePorts", kJournalAndBus,
                 {shell(kHoldThePort, "", kOff),
                  saying(root("start", kStartFailed, 3, {"enabled-runtime", "failed", "maintenance", 1}),
                         {std::string(kMethodSaid) +
                              "something that the service manager did not start holds the daemon's ports (user root); "
                              "end it, or give the daemon another DaemonPort, then 'velkd start'.",
                          kEnableLeft + std::string(" PID "), " (user root) holds the daemon's UDP port 3809."}),
                  shell("kill $(cat {state}/holder)", "", {"enabled-runtime", "failed", "maintenance", 1}),
                  root("start", kStartOk, 0, kRunningUntilBoot)},
                 kShippedUnits},
        // A PID file the unit asks for that cannot be written fails the
        // start, and the java launched does not stay behind.
        Scenario{"UnwritablePidFile", kUnwritablePidFile,
                 {saying(root("start", kStartFailed, 3, kStaticFailed),
                         {std::string(kMethodSaid) +
                          "the daemon's PID could not be written to the unit's PID file "
                          "/run/no-such-directory/java.pid: No such file or directory; the java launched was ended"}),
                  shell("ps -e -o comm= | grep -cx java || true", "0\n", kStaticFailed)}, kItsOwnUnit}
    };
}

// The scenario under unit: its set-up with that unit, its name saying so.
Scenario under(Scenario s, Unit unit)
{
    switch (unit) {
    case Unit::AsSetUp: break;
    case Unit::Minimal:
        s.name += "UnderAMinimalUnit";
        s.setup.unitKind = UnitKind::MinimalInstallable;
        break;
    case Unit::DedicatedUser:
        // The scenario's own drop-in comes after the recipe's.
        s.name += "UnderTheDropIn";
        s.setup.systemUser = kDedicatedUser.systemUser;
        s.setup.unitDropIn = kDedicatedUser.unitDropIn + "\n" + s.setup.unitDropIn;
        break;
    }
    return s;
}

}  // namespace

std::vector<Scenario> serviceScenarios()
{
    std::vector<Scenario> all;
    for (std::vector<Scenario> part : {roadScenarios(), faultScenarios()})
        for (const Scenario &s : part)
            for (Unit unit : s.units)
                all.push_back(under(s, unit));
    return all;
}

}  // namespace service_scenarios
