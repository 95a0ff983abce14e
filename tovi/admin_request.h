// Inside the library: one request to the running daemon over the loopback
// interface, the whole road: admin-port query, connection and greeting,
// token, request byte, answer.  The exported getConnectedSocket and
// socketPoll are the connection and the wait of this road.
#ifndef TOVI_ADMIN_REQUEST_H
#define TOVI_ADMIN_REQUEST_H

#include <cstddef>

#include "daemon_op.h"

// What one request came to.
struct Exchange {
    OpResult result;  // RESULT_OK, RESULT_FAILED (the daemon answered non-zero),
                      // RESULT_NO_CONNECTION or RESULT_AUTH_FAILED
    bool connected;   // whether the admin port took the connection, with
                      // whatever greeting or none
};

// Makes one request for op.  The transaction timeout is read once and bounds
// every read from the daemon.  connectionTried, when given, is called with op
// once the connection has been tried, whatever came of it.
Exchange exchangeWithDaemon(DaemonOp op, void (*connectionTried)(DaemonOp) = nullptr);

// Everything after the greeting on an admin connection: the token, the
// request byte and the answer, each read bounded by timeoutMs.
OpResult converseWithDaemon(int fd, DaemonOp op, int timeoutMs);

// The admin port in a reply datagram of length bytes: its leading decimal
// number when it holds more than one byte and ends with NUL, else -1.
int parseAdminPortReply(const char *reply, size_t length);

#endif
