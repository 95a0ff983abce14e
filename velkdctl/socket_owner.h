// Who owns the far end of a loopback TCP connection, from the kernel's own
// socket table.
#ifndef VELKDCTL_SOCKET_OWNER_H
#define VELKDCTL_SOCKET_OWNER_H

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>

// Stores in *uid the user that owns the socket at the other end of the
// loopback TCP connection fd, an IPv4 socket or a dual-stack IPv6 one alike.
// False when the kernel knows no such socket of this connection, or does not
// say within timeoutMs.
bool peerSocketOwner(int fd, uid_t *uid, int timeoutMs);

// The same for a connection whose two ends are known already: tool is this
// side's address (getsockname), daemon the address it connected to.
bool peerSocketOwner(const sockaddr_in &tool, const sockaddr_in &daemon, uid_t *uid,
                     std::chrono::milliseconds timeout);

#endif
