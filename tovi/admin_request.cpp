// The loopback connection to a port of the local daemon.
#include <tovi/config.h>
#include <tovi/connect.h>

#include "config_defaults.h"
#include "loopback.h"
#include "unique_fd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

const char *const kLoopbackHost = "127.0.0.1";

// Waits until fd shows one of events or the deadline passes; the result of
// the last poll.
int pollUntil(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        left = std::clamp<decltype(left)>(left, 0, INT_MAX);
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, static_cast<int>(left));
        if (n >= 0 || errno != EINTR)
            return n;
    }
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

Clock::time_point deadlineIn(int timeoutMs)
{
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

// A non-blocking connect to the loopback interface may report that it is in
// progress; it then completes, or is refused, within the bound.
int awaitConnect(int sock)
{
    if (pollUntil(sock, POLLOUT, deadlineIn(transactionTimeoutMs())) != 1)
        return -1;
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)
        return -1;
    return 0;
}

// A socket whose local port is the destination port has connected to itself.
bool connectedToItself(int sock, const sockaddr_in *addr)
{
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(sock, reinterpret_cast<sockaddr *>(&local), &len) != 0)
        return true;
    return local.sin_port == addr->sin_port;
}

// One attempt: a greeted descriptor on CONNECT_OK, nothing open otherwise.
int attemptConnection(const sockaddr_in &addr, int socketType, UniqueFd &out)
{
    UniqueFd sock(::socket(AF_INET, socketType | SOCK_CLOEXEC, 0));
    if (!sock.valid() || toviConnect(sock.get(), &addr) != 0)
        return CONNECT_FAILED;
    unsigned char greeting = 0;
    if (recvByteWithin(sock.get(), &greeting, transactionTimeoutMs()) != 1)
        return CONNECT_NO_GREETING;
    if (greeting == GREETING_ACCEPTED) {
        out = std::move(sock);
        return CONNECT_OK;
    }
    return greeting == GREETING_REFUSED ? CONNECT_REFUSED : CONNECT_NO_GREETING;
}

}  // namespace

bool loopbackAddress(int port, sockaddr_in *addr)
{
    if (port < 0 || port > 65535)
        return false;
    // The host is a numeric address: saying so keeps the name service from
    // reading its configuration (resolv.conf, host.conf) for nothing, which
    // cost a short-lived velkd a tenth of its run.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo *found = nullptr;
    if (::getaddrinfo(kLoopbackHost, nullptr, &hints, &found) != 0)
        return false;
    bool ok = found != nullptr && found->ai_addrlen == sizeof *addr;
    if (ok) {
        std::memcpy(addr, found->ai_addr, sizeof *addr);
        addr->sin_port = htons(static_cast<uint16_t>(port));
        std::memset(addr->sin_zero, 0, sizeof addr->sin_zero);
    }
    ::freeaddrinfo(found);
    return ok;
}

int transactionTimeoutMs()
{
    int timeout = getTransactionTimeout();
    return timeout < 0 ? tovi::sDefaultTransactionTimeout : timeout;
}

int recvByteWithin(int fd, unsigned char *byte, int timeoutMs)
{
    if (pollUntil(fd, POLLIN, deadlineIn(timeoutMs)) != 1)
        return -1;
    for (;;) {
        ssize_t n = ::recv(fd, byte, 1, 0);
        if (n >= 0 || errno != EINTR)
            return static_cast<int>(n);
    }
}

int toviConnect(int sock, const sockaddr_in *addr)
{
    int one = 1;
    if (::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        return -1;
    int flags = ::fcntl(sock, F_GETFL);
    if (flags < 0 || ::fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0)
        return -1;
    int rc = ::connect(sock, reinterpret_cast<const sockaddr *>(addr), sizeof *addr);
    if (rc != 0 && errno == EINPROGRESS)
        rc = awaitConnect(sock);
    ::fcntl(sock, F_SETFL, flags);
    if (rc != 0)
        return rc;
    return connectedToItself(sock, addr) ? -1 : 0;
}

extern "C" {

int getConnectedSocket(int port, int socketType, int retries, int *fd) noexcept
{
    *fd = -1;
    sockaddr_in addr{};
    if (!loopbackAddress(port, &addr))
        return CONNECT_FAILED;
    int noted = CONNECT_FAILED;
    for (;;) {
        UniqueFd sock;
        noted = attemptConnection(addr, socketType, sock);
        if (noted == CONNECT_OK) {
            *fd = sock.release();
            return CONNECT_OK;
        }
        if (noted == CONNECT_NO_GREETING)
            return noted;
        if (retries > 0)
            ::sleep(1);
        if (--retries <= 0)
            return noted;
    }
}

int socketPoll(int fd, int timeoutMs) noexcept
{
    auto deadline = deadlineIn(std::max(timeoutMs, 0));
    for (;;) {
        int wait = -1;  // a negative timeout waits without limit, as poll does
        if (timeoutMs >= 0) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
        }
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, wait);
        if (n < 0 && errno == EINTR)
            continue;
        return n == 1 ? readableOrFailed(fd, p.revents) : n;
    }
}

}
