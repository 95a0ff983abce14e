// Who owns the far end of a loopback TCP connection, from the kernel's own
// socket table.
#ifndef TOVI_SOCKET_OWNER_H
#define TOVI_SOCKET_OWNER_H

#include <sys/types.h>

// Stores in *uid the user that owns the socket at the other end of the
// loopback TCP connection fd.  False when the kernel does not say within
// timeoutMs.
bool peerSocketOwner(int fd, uid_t *uid, int timeoutMs);

#endif
