// Placeholder until the service manager lands: every service command fails.
#include "service_manager.h"

#include "launcher.h"
#include "messages.h"

namespace {
OpResult notAvailable(DaemonOp op)
{
    writeInitialMessage(op);
    writeFinalMessage(op, RESULT_FAILED);
    return RESULT_FAILED;
}
}  // namespace

OpResult osEnabler(int, int, int) { return RESULT_FAILED; }
OpResult osDaemonEnable() { return notAvailable(OP_ENABLE); }
OpResult osDaemonDisable() { return notAvailable(OP_DISABLE); }
OpResult osDaemonIsEnabled() { return notAvailable(OP_IS_ENABLED); }
OpResult osDaemonStart() { return notAvailable(OP_START); }
OpResult osDaemonStop() { return notAvailable(OP_STOP); }
OpResult daemonRestart() { return notAvailable(OP_RESTART); }
OpResult osDaemonSvcStart() { return daemonStart(); }
OpResult osDaemonSvcStop() { return daemonStop(); }
