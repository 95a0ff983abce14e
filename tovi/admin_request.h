// Inside the library: the daemon's address and the pieces of a connection
// that the admin protocol uses too.
#ifndef TOVI_LOOPBACK_H
#define TOVI_LOOPBACK_H

#include <netinet/in.h>

#include <chrono>

// Fills addr with the numeric host "127.0.0.1" (read as a number, without
// asking the name service) and port, in network byte order.  False when the
// port is outside 0..65535 or the address cannot be read.
bool loopbackAddress(int port, sockaddr_in *addr);

// Connects sock to addr (16 bytes), waiting for a connect in progress at most
// the transaction timeout: 0 connected, the non-zero result of connect when
// it failed, -1 on any other failure (a socket connected to itself among them).
int toviConnect(int sock, const sockaddr_in *addr);

// The transaction timeout in milliseconds, or the default 10000 ms when the
// store cannot give one, so that no wait is ever unbounded.
int transactionTimeoutMs();

// Receives exactly one byte, waiting at most timeoutMs: 1 when a byte came,
// 0 at the end of the stream, -1 on failure or when the time ran out.
int recvByteWithin(int fd, unsigned char *byte, int timeoutMs);

#endif
