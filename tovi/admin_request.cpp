// One request to the running daemon, and the loopback connection the
// library exports.  Every request repeats the whole road: admin-port query,
// connection and greeting, token, request, answer.  The transaction timeout
// is read once per request (once per getConnectedSocket call) and bounds
// every read from the daemon.
#include "admin_request.h"

#include <tovi/config.h>
#include <tovi/connect.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config_defaults.h"
#include "deadline.h"
#include "regular_file.h"
#include "socket_owner.h"
#include "unique_fd.h"

namespace {

// The wire's constants.
const char *const LOOPBACK_HOST = "127.0.0.1";
const unsigned char PORT_QUERY_BYTE = 0x01;
const size_t TOKEN_LENGTH = 20;
const size_t PATH_LIMIT = 1024;       // path bytes and the closing NUL
const size_t PORT_REPLY_LIMIT = 6;    // five digits and the NUL

// The transaction timeout in milliseconds, or the default when the store
// cannot give one, so that no wait is ever unbounded.
int transactionTimeoutMs()
{
    int timeout = getTransactionTimeout();
    return timeout < 0 ? tovi::sDefaultTransactionTimeout : timeout;
}

// Fills addr with the numeric host "127.0.0.1" (read as a number, without
// asking the name service) and port, in network byte order.  False when the
// port is outside 0..65535 or the address cannot be read.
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
    if (::getaddrinfo(LOOPBACK_HOST, nullptr, &hints, &found) != 0)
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

bool sendAll(int fd, const void *data, size_t len)
{
    return ::send(fd, data, len, MSG_NOSIGNAL) == static_cast<ssize_t>(len);
}

// Receives exactly one byte, waiting at most timeoutMs: 1 when a byte came,
// 0 at the end of the stream, -1 on failure or when the time ran out.
int recvByteWithin(int fd, unsigned char *byte, int timeoutMs)
{
    if (pollUntil(fd, POLLIN, Deadline(std::chrono::milliseconds(timeoutMs))) != 1)
        return -1;
    for (;;) {
        ssize_t n = ::recv(fd, byte, 1, 0);
        if (n >= 0 || errno != EINTR)
            return static_cast<int>(n);
    }
}

// --- The connection and the greeting ---

// A socket whose local port is the destination port has connected to itself.
bool connectedToItself(int sock, const sockaddr_in *addr)
{
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(sock, reinterpret_cast<sockaddr *>(&local), &len) != 0)
        return true;
    return local.sin_port == addr->sin_port;
}

// Connects sock to addr (16 bytes).  A non-blocking connect to the loopback
// interface may report that it is in progress; it then completes, or is
// refused, within timeoutMs.  0 connected, the non-zero result of connect
// when it failed, -1 on any other failure (a socket connected to itself
// among them).
int toviConnect(int sock, const sockaddr_in *addr, int timeoutMs)
{
    int one = 1;
    if (::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        return -1;
    int flags = ::fcntl(sock, F_GETFL);
    if (flags < 0 || ::fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0)
        return -1;
    int rc = ::connect(sock, reinterpret_cast<const sockaddr *>(addr), sizeof *addr);
    if (rc != 0 && errno == EINPROGRESS) {
        int error = 0;
        socklen_t len = sizeof error;
        rc = pollUntil(sock, POLLOUT, Deadline(std::chrono::milliseconds(timeoutMs))) == 1 &&
                     ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0
                 ? 0
                 : -1;
    }
    ::fcntl(sock, F_SETFL, flags);
    if (rc != 0)
        return rc;
    return connectedToItself(sock, addr) ? -1 : 0;
}

// One attempt: a greeted descriptor on CONNECT_OK, nothing open otherwise.
int attemptConnection(const sockaddr_in &addr, int socketType, int timeoutMs, UniqueFd &out)
{
    UniqueFd sock(::socket(AF_INET, socketType | SOCK_CLOEXEC, 0));
    if (!sock.valid() || toviConnect(sock.get(), &addr, timeoutMs) != 0)
        return CONNECT_FAILED;
    unsigned char greeting = 0;
    if (recvByteWithin(sock.get(), &greeting, timeoutMs) != 1)
        return CONNECT_NO_GREETING;
    if (greeting == GREETING_ACCEPTED) {
        out = std::move(sock);
        return CONNECT_OK;
    }
    return greeting == GREETING_REFUSED ? CONNECT_REFUSED : CONNECT_NO_GREETING;
}

// --- The admin-port query ---

// The daemon's admin port as its UDP port reports it, or -1.
int getDaemonAdminPort(int timeoutMs)
{
    sockaddr_in addr{};
    if (!loopbackAddress(getDaemonPort(), &addr))
        return -1;
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.valid() || ::connect(sock.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        !sendAll(sock.get(), &PORT_QUERY_BYTE, 1))
        return -1;
    if (socketPoll(sock.get(), timeoutMs) != 1)
        return -1;
    char reply[PORT_REPLY_LIMIT];
    ssize_t n = ::recv(sock.get(), reply, sizeof reply, 0);
    return n < 0 ? -1 : parseAdminPortReply(reply, static_cast<size_t>(n));
}

// --- The token ---

// Reads the NUL-terminated path the daemon names, within one transaction
// timeout for the whole path, and takes no byte past the NUL.  Empty when
// the daemon sends nothing usable in time or the path does not fit.
std::string receiveTokenPath(int fd, int timeoutMs)
{
    const Deadline deadline{std::chrono::milliseconds(timeoutMs)};
    std::string path;
    char buf[PATH_LIMIT];
    while (path.size() < PATH_LIMIT) {
        if (deadline.passed() || socketPoll(fd, deadline.msLeft()) != 1)
            return {};
        ssize_t n = ::recv(fd, buf, PATH_LIMIT - path.size(), MSG_PEEK);
        if (n <= 0)
            return {};
        auto *nul = static_cast<char *>(std::memchr(buf, '\0', static_cast<size_t>(n)));
        ssize_t take = nul != nullptr ? nul - buf + 1 : n;
        if (::recv(fd, buf, static_cast<size_t>(take), 0) != take)
            return {};
        path.append(buf, static_cast<size_t>(nul != nullptr ? take - 1 : take));
        if (nul != nullptr)
            return path;
    }
    return {};
}

// Opens the token file only when it is a regular file of the user whose
// process holds the daemon's end of the connection: velkd must never echo
// the start of a file that some other local process merely names.
UniqueFd openTokenFile(int fd, const std::string &path, int timeoutMs)
{
    uid_t owner = 0;
    if (!peerSocketOwner(fd, &owner, timeoutMs))
        return {};
    return openRegularFile(path.c_str(), owner);
}

// The start of the file's first line: at most TOKEN_LENGTH characters, the
// line end included when it comes within them; zero bytes fill the rest.
bool readToken(int file, unsigned char (&token)[TOKEN_LENGTH])
{
    std::memset(token, 0, sizeof token);
    size_t got = 0;
    while (got < TOKEN_LENGTH) {
        ssize_t n = ::read(file, token + got, TOKEN_LENGTH - got);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got == 0)
        return false;
    void *lineEnd = std::memchr(token, '\n', got);
    if (lineEnd != nullptr) {
        size_t keep = static_cast<size_t>(static_cast<unsigned char *>(lineEnd) - token) + 1;
        std::memset(token + keep, 0, TOKEN_LENGTH - keep);
    }
    return true;
}

// One byte each way; the results of send and recv (1, 0 at end of stream,
// -1 on failure or when the time ran out).
ssize_t sendRequest(int fd, const unsigned char *byte)
{
    return ::send(fd, byte, 1, MSG_NOSIGNAL);
}

ssize_t getResponse(int fd, unsigned char *byte, int timeoutMs)
{
    return recvByteWithin(fd, byte, timeoutMs);
}

// Proves the tool to the daemon on a greeted connection: RESULT_OK or
// RESULT_AUTH_FAILED.
OpResult authenticate(int fd, int timeoutMs)
{
    std::string path = receiveTokenPath(fd, timeoutMs);
    if (path.empty())
        return RESULT_AUTH_FAILED;
    UniqueFd file = openTokenFile(fd, path, timeoutMs);
    unsigned char token[TOKEN_LENGTH];
    if (!file.valid() || !readToken(file.get(), token) || !sendAll(fd, token, TOKEN_LENGTH))
        return RESULT_AUTH_FAILED;
    unsigned char verdict = 0;
    if (getResponse(fd, &verdict, timeoutMs) != 1 || verdict != 0)
        return RESULT_AUTH_FAILED;
    return RESULT_OK;
}

// --- The request and the answer ---

// The daemon's answer to a request, once authenticated.
OpResult exchangeRequest(int fd, DaemonOp op, int timeoutMs)
{
    unsigned char request = static_cast<unsigned char>(op);
    if (sendRequest(fd, &request) != 1)
        return RESULT_NO_CONNECTION;
    unsigned char answer = 0;
    if (getResponse(fd, &answer, timeoutMs) != 1)
        return RESULT_NO_CONNECTION;
    return answer == 0 ? RESULT_OK : RESULT_FAILED;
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

int parseAdminPortReply(const char *reply, size_t length)
{
    // A longer datagram was cut to the first six bytes.
    length = std::min(length, PORT_REPLY_LIMIT);
    if (length <= 1 || reply[length - 1] != '\0')
        return -1;
    return std::atoi(reply);
}

OpResult converseWithDaemon(int fd, DaemonOp op, int timeoutMs)
{
    OpResult result = authenticate(fd, timeoutMs);
    return result == RESULT_OK ? exchangeRequest(fd, op, timeoutMs) : result;
}

Exchange exchangeWithDaemon(DaemonOp op, void (*connectionTried)(DaemonOp))
{
    const int timeoutMs = transactionTimeoutMs();
    UniqueFd conn;
    int adminPort = getDaemonAdminPort(timeoutMs);
    sockaddr_in addr{};
    int attempt = CONNECT_FAILED;
    if (adminPort != -1 && loopbackAddress(adminPort, &addr))
        attempt = attemptConnection(addr, SOCK_STREAM, timeoutMs, conn);
    if (connectionTried != nullptr)
        connectionTried(op);
    Exchange exchange{RESULT_NO_CONNECTION, attempt != CONNECT_FAILED};
    if (conn.valid())
        exchange.result = converseWithDaemon(conn.get(), op, timeoutMs);
    return exchange;
}

extern "C" {

int getConnectedSocket(int port, int socketType, int retries, int *fd) noexcept
{
    *fd = -1;
    sockaddr_in addr{};
    if (!loopbackAddress(port, &addr))
        return CONNECT_FAILED;
    const int timeoutMs = transactionTimeoutMs();
    int noted = CONNECT_FAILED;
    for (;;) {
        UniqueFd sock;
        noted = attemptConnection(addr, socketType, timeoutMs, sock);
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
