// The unit's main process after svcStop, run by systemd as the unit's stop
// method, has read the daemon down: systemd names that process (the java)
// in $MAINPID, and sends SIGTERM to whatever of the unit is left once the
// stop method returns.  A JVM still on its way out would then end by that
// signal (status 143), which a unit without SuccessExitStatus=143 counts as
// a failure; waited for, it ends by itself.
#ifndef VELKDCTL_MAIN_PID_H
#define VELKDCTL_MAIN_PID_H

#include <sys/types.h>

#include <optional>

#include "deadline.h"

// The PID that $MAINPID names, when it is a positive number and nothing
// else.
std::optional<pid_t> mainPidOfEnvironment();

// Waits until process pid has ended (a zombie that its parent has not yet
// reaped counts as ended) or the deadline passes: true once it is gone.
bool awaitProcessEnd(pid_t pid, const Deadline &deadline);

// svcStop's last step: run as the unit's stop method with a $MAINPID, waits
// within what is left of its deadline for that process to end.  Nothing
// else waits, and the stop's outcome stays as the daemon's answer made it.
void awaitUnitMainProcess(const Deadline &deadline);

#endif
