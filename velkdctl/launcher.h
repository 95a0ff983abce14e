// Launching the Java daemon and asking it to stop.
#ifndef VELKDCTL_LAUNCHER_H
#define VELKDCTL_LAUNCHER_H

#include "daemon_op.h"

// Ignores SIGPIPE, so that velkd carries out its operation when standard
// output has gone; java is launched with the SIGPIPE action velkd was given.
void ignorePipeSignal();

// Puts JAVA_HOME/bin ahead of PATH when JAVA_HOME is set; sets umask 022.
void putEnv();

// Starts the daemon's Java command: 0 started, 1 not built or not started.
// java is looked up in the absolute directories of PATH only.
// Mode 1 waits for it and returns 1 when it exited non-zero.
int javaStart(int mode);

// The svcStart and svcStop operations.
OpResult daemonStart();
OpResult daemonStop();

#endif
