// The daemon's service instance: switched on and off through the host's
// service manager, with waits for the daemon to follow.
#ifndef VELKDCTL_SERVICE_MANAGER_H
#define VELKDCTL_SERVICE_MANAGER_H

#include "daemon_op.h"

OpResult osEnabler(int enable, int temporary, int quiet);
OpResult osDaemonEnable();
OpResult osDaemonDisable();
OpResult osDaemonIsEnabled();
OpResult osDaemonStart();
OpResult osDaemonStop();
OpResult daemonRestart();
OpResult osDaemonSvcStart();
OpResult osDaemonSvcStop();

#endif
