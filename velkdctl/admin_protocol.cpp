// Placeholder until the admin protocol lands: the daemon is never reachable.
#include "admin_protocol.h"

#include "messages.h"

int getDaemonAdminPort() { return -1; }
OpResult authenticate(int) { return RESULT_AUTH_FAILED; }
ssize_t sendRequest(int, const unsigned char *) { return -1; }
ssize_t getResponse(int, unsigned char *) { return -1; }
// A non-zero quiet suppresses both messages but leaves the result the same, so callers can probe
// without printing.
OpResult daemonRequest(DaemonOp op, int quiet)
{
    if (!quiet) writeInitialMessage(op);
    if (!quiet) writeFinalMessage(op, RESULT_NO_CONNECTION);
    return RESULT_NO_CONNECTION;
}
// Folds every result except RESULT_OK into RESULT_NOT_RUNNING, so RESULT_NO_CONNECTION from
// daemonRequest reaches the caller as "not running".
OpResult daemonStatus(int quiet) { return daemonRequest(OP_STATUS, quiet) == RESULT_OK ? RESULT_OK : RESULT_NOT_RUNNING; }
OpResult daemonWaitStatus(OpResult, int) { return daemonStatus(1); }
OpResult daemonChangeDetect() { return daemonRequest(OP_CHANGE_DETECT, 0); }
OpResult daemonReload() { return daemonRequest(OP_RELOAD, 0); }
