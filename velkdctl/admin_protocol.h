// Requests to the running daemon over the loopback interface: the admin-port
// query, the token authentication, one request byte and one answer byte.
#ifndef VELKDCTL_ADMIN_PROTOCOL_H
#define VELKDCTL_ADMIN_PROTOCOL_H

#include <sys/types.h>

#include <cstddef>
#include <functional>

#include "daemon_op.h"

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

// One whole request, printed unless quiet is non-zero.
OpResult daemonRequest(DaemonOp op, int quiet);

// RESULT_OK when the daemon answers status as running, else RESULT_NOT_RUNNING.
OpResult daemonStatus(int quiet);

// Polls the status, quietly, until it is target or count one-second pauses
// have passed; returns the last status.
OpResult daemonWaitStatus(OpResult target, int count);

// The same wait, given up early once keepWaiting, asked before each pause,
// says there is nothing left to wait for.
OpResult daemonWaitStatusWhile(OpResult target, int count, const std::function<bool()> &keepWaiting);

OpResult daemonChangeDetect();
OpResult daemonReload();

#endif
