// The exported calls of <tovi/connect.h>: a greeted connection to the
// daemon's port, and a bounded wait for what it sends.
#include <tovi/connect.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "deadline.h"
#include "loopback.h"
#include "transaction_timeout.h"
#include "unique_fd.h"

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
