// Requests to the running daemon.  Every request repeats the whole road:
// admin-port query, connection and greeting, token, request, answer.  Every
// read from the daemon is bounded by the transaction timeout.
#include "admin_protocol.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tovi/config.h>
#include <tovi/connect.h>

#include "messages.h"
#include "socket_owner.h"
#include "loopback.h"
#include "unique_fd.h"

namespace {

const unsigned char kPortQueryByte = 0x01;
const size_t kTokenLength = 20;
const size_t kPathLimit = 1024;      // path bytes and the closing NUL
const size_t kPortReplyLimit = 6;    // five digits and the NUL

bool sendAll(int fd, const void *data, size_t len)
{
    return ::send(fd, data, len, MSG_NOSIGNAL) == static_cast<ssize_t>(len);
}

// Reads the NUL-terminated path the daemon names, within one transaction
// timeout for the whole path, and takes no byte past the NUL.  Empty when
// the daemon sends nothing usable in time or the path does not fit.
std::string receiveTokenPath(int fd)
{
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(transactionTimeoutMs());
    std::string path;
    char buf[kPathLimit];
    while (path.size() < kPathLimit) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || socketPoll(fd, static_cast<int>(left)) != 1)
            return {};
        ssize_t n = ::recv(fd, buf, kPathLimit - path.size(), MSG_PEEK);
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
UniqueFd openTokenFile(int fd, const std::string &path)
{
    uid_t owner = 0;
    if (!peerSocketOwner(fd, &owner, transactionTimeoutMs()))
        return {};
    struct stat before{};
    if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode) || before.st_uid != owner)
        return {};
    // O_NONBLOCK: a file swapped for a FIFO after the check cannot hold us.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat after{};
    if (!file.valid() || ::fstat(file.get(), &after) != 0 || after.st_dev != before.st_dev ||
        after.st_ino != before.st_ino)
        return {};
    return file;
}

// The start of the file's first line: at most kTokenLength characters, the
// line end included when it comes within them; zero bytes fill the rest.
bool readToken(int file, unsigned char (&token)[kTokenLength])
{
    std::memset(token, 0, sizeof token);
    size_t got = 0;
    while (got < kTokenLength) {
        ssize_t n = ::read(file, token + got, kTokenLength - got);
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
        std::memset(token + keep, 0, kTokenLength - keep);
    }
    return true;
}

// The daemon's answer to a request, once authenticated.
OpResult exchangeRequest(int fd, DaemonOp op)
{
    unsigned char request = static_cast<unsigned char>(op);
    if (sendRequest(fd, &request) != 1)
        return RESULT_NO_CONNECTION;
    unsigned char answer = 0;
    if (getResponse(fd, &answer) != 1)
        return RESULT_NO_CONNECTION;
    return answer == 0 ? RESULT_OK : RESULT_FAILED;
}

}  // namespace

int getDaemonAdminPort()
{
    sockaddr_in addr{};
    if (!loopbackAddress(getDaemonPort(), &addr))
        return -1;
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.valid() || ::connect(sock.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        !sendAll(sock.get(), &kPortQueryByte, 1))
        return -1;
    if (socketPoll(sock.get(), transactionTimeoutMs()) != 1)
        return -1;
    char reply[kPortReplyLimit];
    ssize_t n = ::recv(sock.get(), reply, sizeof reply, 0);
    return n < 0 ? -1 : parseAdminPortReply(reply, static_cast<size_t>(n));
}

int parseAdminPortReply(const char *reply, size_t length)
{
    // A longer datagram was cut to the first six bytes.
    length = std::min(length, kPortReplyLimit);
    if (length <= 1 || reply[length - 1] != '\0')
        return -1;
    return std::atoi(reply);
}

OpResult authenticate(int fd)
{
    std::string path = receiveTokenPath(fd);
    if (path.empty())
        return RESULT_AUTH_FAILED;
    UniqueFd file = openTokenFile(fd, path);
    unsigned char token[kTokenLength];
    if (!file.valid() || !readToken(file.get(), token) || !sendAll(fd, token, kTokenLength))
        return RESULT_AUTH_FAILED;
    unsigned char verdict = 0;
    if (getResponse(fd, &verdict) != 1 || verdict != 0)
        return RESULT_AUTH_FAILED;
    return RESULT_OK;
}

OpResult converseWithDaemon(int fd, DaemonOp op)
{
    OpResult result = authenticate(fd);
    return result == RESULT_OK ? exchangeRequest(fd, op) : result;
}

ssize_t sendRequest(int fd, const unsigned char *byte)
{
    return ::send(fd, byte, 1, MSG_NOSIGNAL);
}

ssize_t getResponse(int fd, unsigned char *byte)
{
    return recvByteWithin(fd, byte, transactionTimeoutMs());
}

namespace {

// One whole request; greeted tells whether the daemon
// greeted the connection.
OpResult requestOnce(DaemonOp op, Messages messages, bool *greeted)
{
    int adminPort = getDaemonAdminPort();
    UniqueFd conn;
    if (adminPort != -1) {
        int fd = -1;
        if (getConnectedSocket(adminPort, SOCK_STREAM, 0, &fd) == CONNECT_OK)
            conn.reset(fd);
    }
    *greeted = conn.valid();
    if (messages == Messages::Shown)
        writeInitialMessage(op);
    OpResult result = RESULT_NO_CONNECTION;
    if (conn.valid()) {
        result = converseWithDaemon(conn.get(), op);
        conn.reset();
    }
    if (messages == Messages::Shown)
        writeFinalMessage(op, result);
    return result;
}

bool reached(DaemonGoal goal, DaemonSeen seen)
{
    if (goal == DaemonGoal::Up)
        return seen == DaemonSeen::Running;
    return seen == DaemonSeen::NotRunning || seen == DaemonSeen::Unreachable;
}

const std::chrono::seconds kPollPause(1);

}  // namespace

OpResult daemonRequest(DaemonOp op, Messages messages)
{
    bool greeted = false;
    return requestOnce(op, messages, &greeted);
}

OpResult daemonStatus(Messages messages)
{
    return daemonRequest(OP_STATUS, messages) == RESULT_OK ? RESULT_OK : RESULT_NOT_RUNNING;
}

DaemonSeen daemonStatusSeen()
{
    bool greeted = false;
    OpResult result = requestOnce(OP_STATUS, Messages::Quiet, &greeted);
    if (result == RESULT_OK)
        return DaemonSeen::Running;
    if (result == RESULT_FAILED)
        return DaemonSeen::NotRunning;
    return greeted ? DaemonSeen::Greeted : DaemonSeen::Unreachable;
}

bool daemonWaitStatus(DaemonGoal goal, const WaitDeadline &deadline, const std::function<bool()> &keepWaiting)
{
    // A request that ends past the deadline is the last: each read of a
    // request has its own bound, and the wait adds at most one request to
    // its seconds.
    while (!reached(goal, daemonStatusSeen())) {
        if (deadline.passed() || (keepWaiting && !keepWaiting()))
            return false;
        deadline.pause(kPollPause);
    }
    return true;
}
