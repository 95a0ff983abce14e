/*
 * Asks the kernel over netlink which user owns the far end of a local TCP connection. The
 * descriptor form reads both addresses and hands them to the address form, which builds a request
 * from the daemon's point of view and looks it up as IPv4, then as mapped IPv6. The uid is written
 * only once a reply has passed its checks; any failure gives false.
 */
#include "socket_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

#include "deadline.h"
#include "unique_fd.h"

namespace {

struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

// The addresses of both ends as the daemon's socket sees them: its local
// side is our peer, its remote side is us.
struct Ends {
    sockaddr_storage daemon;
    sockaddr_storage tool;
};

bool connectionEnds(int fd, Ends *ends)
{
    socklen_t len = sizeof ends->daemon;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&ends->daemon), &len) != 0)
        return false;
    // getpeername stored its own result size in len, so it is set again.
    len = sizeof ends->tool;
    // Both ends must be IPv4, because the caller reads them as sockaddr_in.
    return ::getsockname(fd, reinterpret_cast<sockaddr *>(&ends->tool), &len) == 0 &&
           ends->daemon.ss_family == AF_INET && ends->tool.ss_family == AF_INET;
}

// The daemon's socket may be IPv4, or IPv6 holding IPv4-mapped addresses (a
// dual-stack listener): the request names it either way.
void fillAddress(__be32 out[4], const sockaddr_in &in, bool mapped)
{
    std::memset(out, 0, 4 * sizeof(__be32));
    if (!mapped) {
        out[0] = in.sin_addr.s_addr;
        return;
    }
    out[2] = htonl(0xffff);
    out[3] = in.sin_addr.s_addr;
}

DiagRequest diagRequest(const Ends &ends, bool mapped)
{
    const auto &daemon = reinterpret_cast<const sockaddr_in &>(ends.daemon);
    const auto &tool = reinterpret_cast<const sockaddr_in &>(ends.tool);
    DiagRequest req{};
    req.header.nlmsg_len = sizeof req;
    req.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    req.header.nlmsg_flags = NLM_F_REQUEST;
    req.body.sdiag_family = mapped ? AF_INET6 : AF_INET;
    req.body.sdiag_protocol = IPPROTO_TCP;
    req.body.idiag_states = ~0u;
    // The daemon's end is the source because its socket is the one wanted; swapped, the request
    // would describe the tool's own.
    req.body.id.idiag_sport = daemon.sin_port;
    req.body.id.idiag_dport = tool.sin_port;
    fillAddress(req.body.id.idiag_src, daemon, mapped);
    fillAddress(req.body.id.idiag_dst, tool, mapped);
    // No cookie is known beforehand, so addresses and ports alone pick the socket.
    req.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    req.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return req;
}

// One exact lookup: the kernel answers with the socket's entry or an error.
bool lookUpOwner(const DiagRequest &req, uid_t *uid, int timeoutMs)
{
    UniqueFd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!nl.valid())
        return false;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(nl.get(), &req, sizeof req, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof req))
        return false;
    if (pollUntil(nl.get(), POLLIN, Deadline(std::chrono::milliseconds(timeoutMs))) != 1)
        return false;
    alignas(nlmsghdr) char buf[8192];
    ssize_t n = ::recv(nl.get(), buf, sizeof buf, 0);
    if (n < 0)
        return false;
    auto *h = reinterpret_cast<nlmsghdr *>(buf);
    // An error reply has another message type and ends here. The length tests keep the read of
    // idiag_uid within the bytes received.
    if (static_cast<size_t>(n) < NLMSG_LENGTH(sizeof(inet_diag_msg)) || h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)) || h->nlmsg_len > static_cast<size_t>(n))
        return false;
    const auto *msg = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
    *uid = msg->idiag_uid;
    return true;
}

}  // namespace

bool peerSocketOwner(int fd, uid_t *uid, int timeoutMs)
{
    Ends ends{};
    if (!connectionEnds(fd, &ends))
        return false;
    return peerSocketOwner(reinterpret_cast<const sockaddr_in &>(ends.tool),
                           reinterpret_cast<const sockaddr_in &>(ends.daemon), uid,
                           std::chrono::milliseconds(timeoutMs));
}

bool peerSocketOwner(const sockaddr_in &tool, const sockaddr_in &daemon, uid_t *uid,
                     std::chrono::milliseconds timeout)
{
    Ends ends{};
    std::memcpy(&ends.tool, &tool, sizeof tool);
    std::memcpy(&ends.daemon, &daemon, sizeof daemon);
    const int timeoutMs = static_cast<int>(timeout.count());
    // The mapped lookup follows any failure of the first, a timeout included, and gets the full
    // time again: with 500 ms the two waits can total 1000.
    return lookUpOwner(diagRequest(ends, false), uid, timeoutMs) ||
           lookUpOwner(diagRequest(ends, true), uid, timeoutMs);
}
