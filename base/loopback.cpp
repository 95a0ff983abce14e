#include "loopback.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "deadline.h"

namespace {

Connection ended(ConnectEnd end, int error = 0)
{
    Connection c;
    c.end = end;
    c.error = error;
    return c;
}

// How a connect that failed with error ended.
ConnectEnd connectEndOf(int error)
{
    return error == ECONNREFUSED || error == ECONNRESET ? ConnectEnd::Refused : ConnectEnd::OwnFault;
}

// Waits for a connect in progress: 0 when it completed, else its error
// (ETIMEDOUT when it did not complete in time).
int completeConnect(int sock, std::chrono::milliseconds timeout)
{
    short revents = 0;
    int n = pollUntil(sock, POLLOUT, Deadline(timeout), &revents);
    if (n < 0)
        return errno;
    if (n == 0)
        return ETIMEDOUT;
    // Writable with no error or hang-up: connected.  Only a failed connect
    // needs its error asked for.
    if ((revents & (POLLERR | POLLHUP)) == 0)
        return 0;
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
        return errno;
    return error;
}

}  // namespace

std::optional<sockaddr_in> loopbackAddress(int port)
{
    if (port < 0 || port > 65535)
        return std::nullopt;
    // 127.0.0.1 is IPv4's loopback address by definition: a lookup of the
    // dotted text only parses it (no name service is asked for a numeric
    // host), and its code alone cost a short-lived program two more stretches
    // of the C library's pages.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

Connection connectLoopback(const sockaddr_in &addr, int socketType, std::chrono::milliseconds timeout)
{
    UniqueFd sock(::socket(AF_INET, socketType | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sock.valid())
        return ended(ConnectEnd::OwnFault, errno);
    int one = 1;
    if (::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        return ended(ConnectEnd::OwnFault, errno);
    int error = 0;
    if (::connect(sock.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        error = errno;
        if (error == EINPROGRESS)
            error = completeConnect(sock.get(), timeout);
    }
    if (error == ETIMEDOUT)
        return ended(ConnectEnd::TimedOut, error);
    if (error != 0)
        return ended(connectEndOf(error), error);
    Connection c;
    socklen_t len = sizeof c.local;
    if (::getsockname(sock.get(), reinterpret_cast<sockaddr *>(&c.local), &len) != 0)
        return ended(ConnectEnd::OwnFault, errno);
    if (c.local.sin_port == addr.sin_port)
        return ended(ConnectEnd::ToItself);
    c.fd = std::move(sock);
    c.end = ConnectEnd::Connected;
    return c;
}

int recvByteWithin(int fd, unsigned char *byte, std::chrono::milliseconds timeout)
{
    int n = pollUntil(fd, POLLIN, Deadline(timeout));
    if (n == 0)
        errno = ETIMEDOUT;
    if (n != 1)
        return -1;
    for (;;) {
        ssize_t got = ::recv(fd, byte, 1, 0);
        if (got >= 0 || errno != EINTR)
            return static_cast<int>(got);
    }
}

bool isOwnFault(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS;
}
