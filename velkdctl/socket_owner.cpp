#include "socket_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "deadline.h"
#include "unique_fd.h"

namespace {

struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

// The exact lookup of the daemon's socket of this connection: its local side
// is the daemon's address, its remote side ours.  The request names the
// IPv4 addresses; the kernel finds an IPv6 socket holding IPv4-mapped
// addresses (a dual-stack listener's connection) by the same lookup, since
// it files such connections under their IPv4 addresses, so one request
// covers both kinds of listener.
DiagRequest diagRequest(const sockaddr_in &tool, const sockaddr_in &daemon)
{
    DiagRequest req{};
    req.header.nlmsg_len = sizeof req;
    req.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    req.header.nlmsg_flags = NLM_F_REQUEST;
    req.body.sdiag_family = AF_INET;
    req.body.sdiag_protocol = IPPROTO_TCP;
    req.body.idiag_states = ~0u;
    req.body.id.idiag_sport = daemon.sin_port;
    req.body.id.idiag_dport = tool.sin_port;
    req.body.id.idiag_src[0] = daemon.sin_addr.s_addr;
    req.body.id.idiag_dst[0] = tool.sin_addr.s_addr;
    req.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    req.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return req;
}

// The kernel answers a lookup while it takes the request, so the answer is
// waiting when send returns; the poll is only for a kernel that would
// answer later.
ssize_t receiveAnswer(int nl, void *buf, size_t size, std::chrono::milliseconds timeout)
{
    ssize_t n = ::recv(nl, buf, size, MSG_DONTWAIT);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
        return n;
    if (pollUntil(nl, POLLIN, Deadline(timeout)) != 1)
        return -1;
    return ::recv(nl, buf, size, MSG_DONTWAIT);
}

// The kernel's state of a connection that is not accepted yet.
constexpr unsigned char TCP_STATE_NEW_SYN_RECV = 12;

// True when the answer is the daemon's end of this very connection, owned by
// a user: not the listener the kernel's lookup falls back to when no
// connection has these ends, nor the remains of a closed connection or a
// connection not accepted yet, for which the kernel reports root.
bool namesThisConnection(const inet_diag_msg &msg, const DiagRequest &req)
{
    return msg.id.idiag_sport == req.body.id.idiag_sport && msg.id.idiag_dport == req.body.id.idiag_dport &&
           msg.idiag_state != TCP_LISTEN && msg.idiag_state != TCP_TIME_WAIT &&
           msg.idiag_state != TCP_STATE_NEW_SYN_RECV;
}

// One netlink socket, one request, one answer: the socket's entry, or an
// error when no socket has these ends.
bool lookUpOwner(const DiagRequest &req, uid_t *uid, std::chrono::milliseconds timeout)
{
    UniqueFd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!nl.valid())
        return false;
    // A netlink socket with no address given sends to the kernel; send is
    // the call the admin exchange binds already.
    if (::send(nl.get(), &req, sizeof req, 0) != static_cast<ssize_t>(sizeof req))
        return false;
    alignas(nlmsghdr) char buf[8192];
    ssize_t n = receiveAnswer(nl.get(), buf, sizeof buf, timeout);
    if (n < 0)
        return false;
    auto *h = reinterpret_cast<nlmsghdr *>(buf);
    if (static_cast<size_t>(n) < NLMSG_LENGTH(sizeof(inet_diag_msg)) || h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)) || h->nlmsg_len > static_cast<size_t>(n))
        return false;
    const auto *msg = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
    if (!namesThisConnection(*msg, req))
        return false;
    *uid = msg->idiag_uid;
    return true;
}

// Both ends of the connection fd, as IPv4 addresses.
bool connectionEnds(int fd, sockaddr_in *tool, sockaddr_in *daemon)
{
    sockaddr_storage peer{};
    sockaddr_storage self{};
    socklen_t peerLen = sizeof peer;
    socklen_t selfLen = sizeof self;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLen) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&self), &selfLen) != 0 || peer.ss_family != AF_INET ||
        self.ss_family != AF_INET)
        return false;
    *daemon = reinterpret_cast<const sockaddr_in &>(peer);
    *tool = reinterpret_cast<const sockaddr_in &>(self);
    return true;
}

}  // namespace

bool peerSocketOwner(int fd, uid_t *uid, int timeoutMs)
{
    sockaddr_in tool{};
    sockaddr_in daemon{};
    return connectionEnds(fd, &tool, &daemon) &&
           peerSocketOwner(tool, daemon, uid, std::chrono::milliseconds(timeoutMs));
}

bool peerSocketOwner(const sockaddr_in &tool, const sockaddr_in &daemon, uid_t *uid,
                     std::chrono::milliseconds timeout)
{
    return lookUpOwner(diagRequest(tool, daemon), uid, timeout);
}
