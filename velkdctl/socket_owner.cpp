#include "socket_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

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

// One netlink socket, one request, one answer: the socket's entry, or
// nothing when no socket has these ends.
std::optional<SocketOwner> lookUpOwner(const DiagRequest &req, std::chrono::milliseconds timeout)
{
    UniqueFd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!nl.valid())
        return std::nullopt;
    // A netlink socket with no address given sends to the kernel; send is
    // the call the admin exchange binds already.
    if (::send(nl.get(), &req, sizeof req, 0) != static_cast<ssize_t>(sizeof req))
        return std::nullopt;
    alignas(nlmsghdr) char buf[8192];
    ssize_t n = receiveAnswer(nl.get(), buf, sizeof buf, timeout);
    if (n < 0)
        return std::nullopt;
    errno = 0;
    auto *h = reinterpret_cast<nlmsghdr *>(buf);
    if (static_cast<size_t>(n) < NLMSG_LENGTH(sizeof(inet_diag_msg)) || h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)) || h->nlmsg_len > static_cast<size_t>(n))
        return std::nullopt;
    const auto *msg = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
    if (!namesThisConnection(*msg, req))
        return std::nullopt;
    return SocketOwner{msg->idiag_uid, msg->idiag_inode};
}

struct CloseDir {
    void operator()(DIR *dir) const { ::closedir(dir); }
};
using Directory = std::unique_ptr<DIR, CloseDir>;

// Whether the descriptor directory fds of a process holds what link names.
bool holds(const std::string &fds, const std::string &link)
{
    Directory dir(::opendir(fds.c_str()));
    if (!dir)
        return false;
    char target[64];
    while (const dirent *entry = ::readdir(dir.get())) {
        const std::string fd = fds + "/" + entry->d_name;
        const ssize_t n = ::readlink(fd.c_str(), target, sizeof target);
        if (n >= 0 && std::string_view(target, static_cast<size_t>(n)) == link)
            return true;
    }
    return false;
}

// The fields of a line of a socket table of /proc/net after its slot
// number ("  12: 0100007F:94CB 00000000:0000 07 ... 1000 0 4711 ..."): the
// local address first, each address HEX:PORT in hexadecimal, the owner's
// uid seventh and the socket's inode ninth.
constexpr size_t kUidField = 6;
constexpr size_t kInodeField = 8;

// The field-th blank-separated field after the slot number; "" when the
// line has none.
std::string_view fieldOf(std::string_view line, size_t field)
{
    const size_t slot = line.find(": ");
    if (slot == std::string_view::npos)
        return {};
    line.remove_prefix(slot + 2);
    for (size_t n = 0;; ++n) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos)
            return {};
        line.remove_prefix(start);
        const std::string_view value = line.substr(0, line.find(' '));
        if (n == field)
            return value;
        line.remove_prefix(value.size());
    }
}

// A number of digits of base, or nothing.
std::optional<unsigned long> numberIn(std::string_view text, unsigned base)
{
    if (text.empty() || text.size() > 16)
        return std::nullopt;
    unsigned long value = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9'                   ? c - '0'
                          : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                 : -1;
        if (digit < 0)
            return std::nullopt;
        value = value * base + static_cast<unsigned>(digit);
    }
    return value;
}

// Whether a line of a socket table is a socket whose local port is port.
bool hasLocalPort(std::string_view line, int port)
{
    const std::string_view local = fieldOf(line, 0);
    const size_t colon = local.rfind(':');
    if (colon == std::string_view::npos || local.size() - colon > 5)
        return false;
    const std::optional<unsigned long> value = numberIn(local.substr(colon + 1), 16);
    return value && *value == static_cast<unsigned long>(port);
}

// Passes each line of the socket table at path, its heading left out, to
// found until it says true; true then, false at the table's end, nothing
// when the table cannot be read.  It is read a line at a time, without an
// allocation: the kernel makes it as it is read.
template <typename Found>
std::optional<bool> scanTable(const char *path, Found found)
{
    UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return std::nullopt;
    char buf[4096];
    size_t held = 0;  // the start of a line whose end is still to come
    bool heading = true;
    for (;;) {
        const ssize_t n = ::read(file.get(), buf + held, sizeof buf - held);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return false;
        const std::string_view text(buf, held + static_cast<size_t>(n));
        size_t start = 0;
        for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
            if (!heading && found(text.substr(start, end - start)))
                return true;
            heading = false;
            start = end + 1;
        }
        held = text.size() - start;
        // No line of these tables comes near the buffer's size.
        if (held == sizeof buf)
            return std::nullopt;
        std::memmove(buf, buf + start, held);
    }
}

// Both UDP tables, the IPv6 one only when the IPv4 one has no such socket.
template <typename Found>
std::optional<bool> scanUdpTables(Found found)
{
    for (const char *table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::optional<bool> has = scanTable(table, found);
        // A kernel without IPv6 has no udp6 table.
        if (!has && std::string_view(table).ends_with('6') && errno == ENOENT)
            continue;
        if (!has || *has)
            return has;
    }
    return false;
}

}  // namespace

std::optional<bool> tableHoldsPort(const char *table, int port)
{
    return scanTable(table, [port](std::string_view line) { return hasLocalPort(line, port); });
}

std::optional<bool> udpPortHeld(int port)
{
    return scanUdpTables([port](std::string_view line) { return hasLocalPort(line, port); });
}

std::optional<SocketOwner> udpPortOwner(int port)
{
    std::optional<SocketOwner> owner;
    scanUdpTables([port, &owner](std::string_view line) {
        if (!hasLocalPort(line, port))
            return false;
        const std::optional<unsigned long> uid = numberIn(fieldOf(line, kUidField), 10);
        const std::optional<unsigned long> inode = numberIn(fieldOf(line, kInodeField), 10);
        if (uid && inode)
            owner = SocketOwner{static_cast<uid_t>(*uid), static_cast<ino_t>(*inode)};
        return true;
    });
    return owner;
}

std::optional<SocketOwner> peerSocketOwner(const sockaddr_in &tool, const sockaddr_in &daemon,
                                           std::chrono::milliseconds timeout)
{
    return lookUpOwner(diagRequest(tool, daemon), timeout);
}

pid_t socketHolder(ino_t inode)
{
    const std::string link = "socket:[" + std::to_string(inode) + "]";
    Directory proc(::opendir("/proc"));
    if (!proc)
        return -1;
    while (const dirent *entry = ::readdir(proc.get())) {
        const std::string_view name = entry->d_name;
        if (name.find_first_not_of("0123456789") == std::string_view::npos &&
            holds("/proc/" + std::string(name) + "/fd", link))
            return static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
    }
    return -1;
}
