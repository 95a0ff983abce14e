// Who owns the far end of a loopback TCP connection, from the kernel's own
// socket table.
#ifndef VELKDCTL_SOCKET_OWNER_H
#define VELKDCTL_SOCKET_OWNER_H

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <optional>

struct SocketOwner {
    uid_t uid;    // the user the kernel records for the socket
    ino_t inode;  // the socket's inode, by which a process holds it
};

// The owner of the socket at the daemon's end of the loopback TCP
// connection whose ends are tool (this side's address) and daemon (the
// address it connected to), an IPv4 socket or a dual-stack IPv6 one alike.
// Nothing when the kernel knows no such socket of this connection, or does
// not say within timeout; errno then tells whether velkd's own resources
// failed (see isOwnFault).
std::optional<SocketOwner> peerSocketOwner(const sockaddr_in &tool, const sockaddr_in &daemon,
                                           std::chrono::milliseconds timeout);

// Whether any UDP socket, IPv4 or IPv6, of this network namespace is bound
// to port on some local address; nothing when the kernel's tables cannot be
// read.
std::optional<bool> udpPortHeld(int port);

// Whether the socket table at table, in the form of /proc/net/udp, has a
// socket bound to port; nothing when it cannot be read.
std::optional<bool> tableHoldsPort(const char *table, int port);

// The owner of the UDP socket, IPv4 or IPv6, bound to port, as the kernel's
// tables record it; nothing when none is, or the tables cannot be read.
std::optional<SocketOwner> udpPortOwner(int port);

// The process that holds the socket inode, where this process may look at
// the others' descriptors; -1 when none is found.
pid_t socketHolder(ino_t inode);

#endif
