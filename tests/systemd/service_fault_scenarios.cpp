// velkd's service scenarios, the faults: a missing daemon or java, failing
// methods, hung daemons, re-executions, masks, cancelled and queued jobs, a
// removed unit file.
#include <vector>

#include "service_scenario.h"
#include "service_steps.h"

namespace service_scenarios {

std::vector<Scenario> faultScenarios()
{
    return {
        // The unit refuses to start while the daemon's jar is missing, and
        // start says so at once: well before its 30-second wait would end,
        // with a margin no load on the machine reaches.
        Scenario{"StartWithoutTheDaemon", kNoDaemon,
                 {saying(lasting(root("start", kStartFailed, 3, {"enabled-runtime", "inactive", nullptr, -1}), 0s, 20s),
                         {VELK_SYSTEMD_UNIT, kSeeStatusAndJournal, kEnableLeft}),
                  saying(systemctl({"start", VELK_SYSTEMD_UNIT}, "", 1, {"enabled-runtime", "inactive", nullptr, -1}),
                         {"Assertion failed on job for " VELK_SYSTEMD_UNIT "."})}, kShippedUnits},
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
        // The journal takes the method's line only after the method has
        // ended (as under load): start still quotes it.
        Scenario{"StartWithoutJavaWhileTheJournalLags", kNoJava,
                 {shell(startWhileTheJournalLags(std::string(kMethodSaid) + "no java found in "),
                        "3\n" + kStartFailed + "1\n", {"enabled-runtime", "failed", "maintenance", 1})}},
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
                  lasting(root("stop", kStopOk, 0, kOff), 0s, 32s), root("status", kNotRunning, 3, kOff)}, kShippedUnits},
        // The same under a unit without SuccessExitStatus=143: the JVM ends
        // by systemd's SIGTERM, and the unit fails, as the stop then says.
        Scenario{"StopOfAHungDaemonWithoutSuccessExitStatus", kQuickLooksUnderAMinimalUnit,
                 {root("start", kStartOk, 0, kRunningUntilBoot),
                  shell(std::string("kill -STOP ") + kMainPid, "", kRunningUntilBoot),
                  saying(lasting(root("stop", kStopFailed, 1, kStopFailedIt), 0s, 32s),
                         {"Stopping " VELK_SYSTEMD_UNIT " left it failed", kSeeStatusAndJournal}),
                  root("status", kNotRunning, 3, kStopFailedIt)},
                 kItsOwnUnit},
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
                         {VELK_SYSTEMD_UNIT " is still inactive (dead) with its start job queued after 30 s"})}, kItsOwnUnit},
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
                  root("status", kRunning, 0, {"", "inactive", "(none)", 0})}, kItsOwnUnit}    };
}

}  // namespace service_scenarios
