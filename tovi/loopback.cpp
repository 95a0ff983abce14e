#include "loopback.h"

#include <tovi/config.h>
#include <tovi/connect.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "config_defaults.h"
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
    // host), and its code alone cost a short-lived velkd two more stretches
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

std::chrono::milliseconds transactionTimeout()
{
    int timeout = getTransactionTimeout();
    return std::chrono::milliseconds(timeout < 0 ? tovi::sDefaultTransactionTimeout : timeout);
}

namespace {

// One attempt of getConnectedSocket: a greeted descriptor on CONNECT_OK,
// nothing open otherwise.
int attemptConnection(const sockaddr_in &addr, int socketType, std::chrono::milliseconds timeout, UniqueFd &out)
{
    Connection c = connectLoopback(addr, socketType, timeout);
    if (c.end != ConnectEnd::Connected)
        return CONNECT_FAILED;
    unsigned char greeting = 0;
    if (recvByteWithin(c.fd.get(), &greeting, timeout) != 1)
        return CONNECT_NO_GREETING;
    if (greeting == GREETING_REFUSED)
        return CONNECT_REFUSED;
    if (greeting != GREETING_ACCEPTED)
        return CONNECT_NO_GREETING;
    // The caller gets the descriptor blocking, as it asked for it.
    if ((socketType & SOCK_NONBLOCK) == 0 && ::fcntl(c.fd.get(), F_SETFL, 0) != 0)
        return CONNECT_FAILED;
    out = std::move(c.fd);
    return CONNECT_OK;
}

// What socketPoll makes of a descriptor that poll reported: a descriptor
// that is not open, or that holds an error and no data, has failed (errno
// EBADF, or the socket's pending error, which this takes); data, the end of
// the stream and a hang-up are readable, since a read returns at once.
int readableOrFailed(int fd, short revents)
{
    if ((revents & POLLNVAL) != 0) {
        errno = EBADF;
        return -1;
    }
    if ((revents & POLLERR) != 0 && (revents & POLLIN) == 0) {
        int error = 0;
        socklen_t len = sizeof error;
        errno = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error != 0 ? error : EIO;
        return -1;
    }
    return 1;
}

}  // namespace

extern "C" {

int getConnectedSocket(int port, int socketType, int retries, int *fd) noexcept
{
    *fd = -1;
    std::optional<sockaddr_in> addr = loopbackAddress(port);
    if (!addr)
        return CONNECT_FAILED;
    const std::chrono::milliseconds timeout = transactionTimeout();
    for (;;) {
        UniqueFd sock;
        int noted = attemptConnection(*addr, socketType, timeout, sock);
        if (noted == CONNECT_OK) {
            *fd = sock.release();
            return CONNECT_OK;
        }
        if (noted == CONNECT_NO_GREETING)
            return noted;
        if (retries > 0)
            ::sleep(1);
        if (retries <= 1)
            return noted;
        --retries;
    }
}

int socketPoll(int fd, int timeoutMs) noexcept
{
    // A negative timeout waits without limit, as poll does.
    const Deadline deadline = timeoutMs < 0 ? Deadline::never() : Deadline(std::chrono::milliseconds(timeoutMs));
    short revents = 0;
    int n = pollUntil(fd, POLLIN, deadline, &revents);
    return n == 1 ? readableOrFailed(fd, revents) : n;
}

}
