// Requests to the running daemon over the loopback interface: the admin-port
// query, the token authentication, one request byte and one answer byte.
#ifndef VELKDCTL_ADMIN_PROTOCOL_H
#define VELKDCTL_ADMIN_PROTOCOL_H

#include <sys/types.h>

#include <cstddef>
#include <functional>

#include "daemon_op.h"
#include "wait_deadline.h"

// The daemon's admin port as its UDP port reports it, or -1.
int getDaemonAdminPort();

// The admin port in a reply datagram of length bytes: its leading decimal
// number when it holds more than one byte and ends with NUL, else -1.
int parseAdminPortReply(const char *reply, size_t length);

// Proves the tool to the daemon on a greeted connection: RESULT_OK or
// RESULT_AUTH_FAILED.
OpResult authenticate(int fd);

// Everything after the greeting on an admin connection: the token, the
// request byte and the answer.
OpResult converseWithDaemon(int fd, DaemonOp op);

// One byte each way; the results of send and recv (1, 0 at end of stream,
// -1 on failure or when the transaction timeout ran out).
ssize_t sendRequest(int fd, const unsigned char *byte);
ssize_t getResponse(int fd, unsigned char *byte);

// Whether a request prints its line: the progress text once the connection
// has been tried, the outcome once it is closed.
enum class Messages { Shown, Quiet };

// One whole request.
OpResult daemonRequest(DaemonOp op, Messages messages);

// RESULT_OK when the daemon answers status as running, else RESULT_NOT_RUNNING.
OpResult daemonStatus(Messages messages);

// What one quiet status request found.
enum class DaemonSeen {
    Running,      // the daemon answered the status request with 0
    NotRunning,   // it answered with any other byte
    Greeted,      // it greeted, and then refused the token (or the tool had
                  // none to offer) or gave no answer
    Unreachable,  // no admin port, no connection, or no greeting (busy, silent)
};
DaemonSeen daemonStatusSeen();

// What a wait waits for.  The daemon is up only when it answers as running;
// it is down only when it cannot be reached or answers as not running: a
// daemon that greets and then refuses the token is still there.
enum class DaemonGoal { Up, Down };

// Polls the status quietly, once at once and then after each one-second
// pause, until the daemon reaches goal.  No request starts after the
// deadline; keepWaiting, asked before each pause, may end the wait early.
// True when the goal was reached.
bool daemonWaitStatus(DaemonGoal goal, const WaitDeadline &deadline, const std::function<bool()> &keepWaiting = {});

#endif
