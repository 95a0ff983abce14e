// Connections on loopback: the local host as an address, a TCP connect that
// never blocks, and single-byte reads bounded in time.
#ifndef BASE_LOOPBACK_H
#define BASE_LOOPBACK_H

#include <netinet/in.h>

#include <chrono>
#include <optional>

#include "unique_fd.h"

// 127.0.0.1 (INADDR_LOOPBACK) with port, both in network byte order;
// nothing when the port is outside 0..65535.
std::optional<sockaddr_in> loopbackAddress(int port);

// How a connect ended.
enum class ConnectEnd {
    Connected,
    Refused,   // nothing listens there (or it reset the connection)
    ToItself,  // the socket's own port is the destination's
    TimedOut,  // the connect did not complete within its bound
    OwnFault,  // the caller's own socket, address or descriptor failed:
               // any error but a refusal
};

struct Connection {
    UniqueFd fd;               // open only when connected
    ConnectEnd end = ConnectEnd::OwnFault;
    int error = 0;             // the errno behind Refused and OwnFault
    sockaddr_in local{};       // this side's address, once connected
};

// Connects a new socket of socketType (non-blocking and close-on-exec added)
// to addr.  A connect that reports it is in progress completes, or is
// refused, within timeout.  The socket stays non-blocking.
Connection connectLoopback(const sockaddr_in &addr, int socketType, std::chrono::milliseconds timeout);

// Receives one byte, waiting at most timeout: 1 when a byte came, 0 at the
// end of the stream, -1 on failure (errno ETIMEDOUT when the time ran out).
int recvByteWithin(int fd, unsigned char *byte, std::chrono::milliseconds timeout);

// Whether an error says the process ran out of its own resources (descriptors,
// memory, buffers) rather than anything about the peer or a file it names.
bool isOwnFault(int error);

#endif
