/* The loopback connection to a port of the local daemon. */
#ifndef TOVI_CONNECT_H
#define TOVI_CONNECT_H

#include <tovi/export.h>

TOVI_BEGIN_DECLS

/* The daemon's first byte on a new connection. */
enum {
    GREETING_REFUSED = 0x00, /* busy for now: the caller may try again */
    GREETING_ACCEPTED = 0x01
};

/* Results of getConnectedSocket. */
enum {
    CONNECT_OK = 0,          /* connected and greeted with 0x01 */
    CONNECT_REFUSED = 1,     /* greeted with 0x00 (retried) */
    CONNECT_FAILED = 2,      /* no socket, or the connect failed (retried), or
                                the port is out of range (not retried) */
    CONNECT_NO_GREETING = 3  /* no greeting in time, the connection closed without
                                one, or another byte (not retried) */
};

/* Connects to 127.0.0.1 on port with a socket of socketType and waits at most
 * the transaction timeout for the greeting; a connect that does not complete
 * at once is waited for up to the transaction timeout too, so an attempt may
 * take twice that.  Makes max(1, retries) attempts, with a one-second pause
 * after each retryable failure while retries is positive.  A port outside
 * 0..65535 gets no attempt and no pause: CONNECT_FAILED at once.  *fd
 * receives the connected descriptor, close-on-exec, which the caller
 * closes, on CONNECT_OK and -1 otherwise; no descriptor stays open on
 * failure. */
TOVI_EXPORT int getConnectedSocket(int port, int socketType, int retries, int *fd) TOVI_NOEXCEPT;

/* Waits at most timeoutMs (without limit when negative) for fd to become
 * readable.  Returns 1 when a read will not wait: data has come, the peer
 * has closed or hung up; 0 when the time ran out; -1 when it failed, with
 * errno set: EBADF when fd is a number that names no open descriptor; when
 * fd holds an error and no data, the socket's pending error, which this
 * takes (EIO when there is none to take); otherwise poll's own error.  A
 * negative fd is passed over, as poll passes it over: 0 once timeoutMs has
 * passed (never, with a negative timeoutMs). */
TOVI_EXPORT int socketPoll(int fd, int timeoutMs) TOVI_NOEXCEPT;

TOVI_END_DECLS

#endif
