// One request to the running daemon.  Every request repeats the whole road:
// admin-port query, connection and greeting, token, request, answer.  The
// transaction timeout is read once per link and bounds every read from the
// daemon; the token path, however it comes in pieces, is bounded as a whole.
#include "admin_request.h"

#include <tovi/config.h>
#include <tovi/connect.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "deadline.h"
#include "loopback.h"
#include "regular_file.h"
#include "socket_owner.h"

namespace {

// The wire's constants.
const unsigned char PORT_QUERY_BYTE = 0x01;
const size_t TOKEN_LENGTH = 20;
const size_t PATH_LIMIT = 1024;     // path bytes and the closing NUL
const size_t PORT_REPLY_LIMIT = 6;  // five digits and the NUL

std::string within(std::chrono::milliseconds timeout)
{
    return "within " + std::to_string(timeout.count()) + " ms";
}

std::string errorText(int error)
{
    return std::strerror(error);
}

std::string portText(const sockaddr_in &addr)
{
    return std::to_string(ntohs(addr.sin_port));
}

const char *requestName(DaemonOp op)
{
    switch (op) {
    case OP_CHANGE_DETECT: return "change detection";
    case OP_RELOAD: return "reload";
    case OP_STATUS: return "status";
    case OP_STOP: return "stop";
    default: return "unknown";
    }
}

bool sendAll(int fd, const void *data, size_t len)
{
    return ::send(fd, data, len, MSG_NOSIGNAL) == static_cast<ssize_t>(len);
}

// The start of the file's first line: at most TOKEN_LENGTH characters, the
// line end included when it comes within them; zero bytes fill the rest.
// Returns 0, or the read's errno, or -1 for a file without a byte.
int readToken(int file, unsigned char (&token)[TOKEN_LENGTH])
{
    std::memset(token, 0, sizeof token);
    size_t got = 0;
    while (got < TOKEN_LENGTH) {
        ssize_t n = ::read(file, token + got, TOKEN_LENGTH - got);
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got == 0)
        return -1;
    void *lineEnd = std::memchr(token, '\n', got);
    if (lineEnd != nullptr) {
        size_t keep = static_cast<size_t>(static_cast<unsigned char *>(lineEnd) - token) + 1;
        std::memset(token + keep, 0, TOKEN_LENGTH - keep);
    }
    return 0;
}

// Why openRegularFile refused path, which failed with error: looked at once
// more, for the text only.
std::string whyNotOpened(const std::string &path, uid_t owner, int error)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return errorText(errno);
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (st.st_uid != owner)
        return "not owned by the daemon's user (uid " + std::to_string(owner) + ")";
    return errorText(error);
}

// The daemon's admin port as its UDP port at addr reports it.  Sets out to
// the admin port's address, or fills failure.
struct PortQuery {
    std::optional<sockaddr_in> admin;
    RequestOutcome failure{RESULT_NO_CONNECTION, Reach::OwnFailure, {}};
};

PortQuery failedQuery(Reach reach, std::string why)
{
    PortQuery q;
    q.failure.reach = reach;
    q.failure.why = std::move(why);
    return q;
}

PortQuery queryAdminPort(std::chrono::milliseconds timeout)
{
    const int daemonPort = getDaemonPort();
    // The texts are built only for a failure.
    const auto udp = [daemonPort] { return "UDP port " + std::to_string(daemonPort) + " on 127.0.0.1"; };
    std::optional<sockaddr_in> addr = loopbackAddress(daemonPort);
    if (!addr)
        return failedQuery(Reach::Down, "the daemon port " + std::to_string(daemonPort) + " is not a port number");
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sock.valid())
        return failedQuery(Reach::OwnFailure, "velkd could not open a UDP socket: " + errorText(errno));
    if (::connect(sock.get(), reinterpret_cast<const sockaddr *>(&*addr), sizeof *addr) != 0)
        return failedQuery(Reach::OwnFailure, "velkd could not address the daemon's UDP port: " + errorText(errno));
    const std::string_view unreached = "the daemon could not be reached: ";
    if (!sendAll(sock.get(), &PORT_QUERY_BYTE, 1)) {
        if (errno == ECONNREFUSED)
            return failedQuery(Reach::Down, std::string(unreached) + "its " + udp() + " refused the query");
        return failedQuery(Reach::OwnFailure, "velkd could not send the port query: " + errorText(errno));
    }
    int ready = pollUntil(sock.get(), POLLIN, Deadline(timeout));
    if (ready == 0)
        return failedQuery(Reach::Down, std::string(unreached) + "no answer from its " + udp() + " " + within(timeout));
    char reply[PORT_REPLY_LIMIT];
    ssize_t n = ready < 0 ? -1 : ::recv(sock.get(), reply, sizeof reply, 0);
    if (n < 0) {
        if (errno == ECONNREFUSED)
            return failedQuery(Reach::Down, std::string(unreached) + "no answer from its " + udp() +
                                                " (nothing is bound there)");
        return failedQuery(Reach::OwnFailure, "velkd could not receive the port reply: " + errorText(errno));
    }
    int adminPort = parseAdminPortReply(reply, static_cast<size_t>(n));
    PortQuery q;
    q.admin = adminPort < 0 ? std::nullopt : loopbackAddress(adminPort);
    if (!q.admin)
        return failedQuery(Reach::Present, "the daemon's " + udp() + " replied \"" +
                                               printableBytes(std::string(reply, static_cast<size_t>(n))) +
                                               "\", which names no admin port");
    return q;
}

}  // namespace

AdminLink::AdminLink() : timeout_(transactionTimeout())
{
    open();
}

AdminLink::AdminLink(UniqueFd greeted, std::chrono::milliseconds timeout)
    : timeout_(timeout), conn_(std::move(greeted))
{
    socklen_t len = sizeof tool_;
    if (::getsockname(conn_.get(), reinterpret_cast<sockaddr *>(&tool_), &len) != 0)
        fail(RESULT_NO_CONNECTION, Reach::OwnFailure, "velkd could not read its own address: " + errorText(errno));
    len = sizeof daemon_;
    if (conn_.valid() && ::getpeername(conn_.get(), reinterpret_cast<sockaddr *>(&daemon_), &len) != 0)
        fail(RESULT_NO_CONNECTION, Reach::Present, "the daemon's end is gone: " + errorText(errno));
}

bool AdminLink::fail(OpResult result, Reach reach, std::string why)
{
    conn_.reset();
    failure_ = {result, reach, std::move(why)};
    return false;
}

bool AdminLink::open()
{
    PortQuery query = queryAdminPort(timeout_);
    if (!query.admin) {
        failure_ = std::move(query.failure);
        return false;
    }
    const sockaddr_in adminAddr = *query.admin;
    const auto port = [&adminAddr] { return "admin port " + portText(adminAddr); };
    const auto admin = [&port] { return "the daemon's " + port(); };
    Connection c = connectLoopback(adminAddr, SOCK_STREAM, timeout_);
    switch (c.end) {
    case ConnectEnd::Connected: break;
    case ConnectEnd::Refused: return fail(RESULT_NO_CONNECTION, Reach::Down, admin() + " refused the connection");
    case ConnectEnd::ToItself:
        return fail(RESULT_NO_CONNECTION, Reach::Down, "the connection to " + admin() + " reached only itself");
    case ConnectEnd::TimedOut:
        return fail(RESULT_NO_CONNECTION, Reach::Present, admin() + " did not take the connection " + within(timeout_));
    case ConnectEnd::OwnFault:
        return fail(RESULT_NO_CONNECTION, Reach::OwnFailure,
                    "velkd could not connect to " + admin() + ": " + errorText(c.error));
    }
    conn_ = std::move(c.fd);
    tool_ = c.local;
    daemon_ = adminAddr;
    unsigned char greeting = 0;
    int got = recvByteWithin(conn_.get(), &greeting, timeout_);
    if (got < 0 && errno == ETIMEDOUT)
        return fail(RESULT_NO_CONNECTION, Reach::Present,
                    "the daemon did not greet " + within(timeout_) + " on its " + port());
    if (got < 0) {
        const int error = errno;
        return fail(RESULT_NO_CONNECTION, isOwnFault(error) ? Reach::OwnFailure : Reach::Present,
                    "the greeting on " + admin() + " could not be read: " + errorText(error));
    }
    if (got == 0)
        return fail(RESULT_NO_CONNECTION, Reach::Present, admin() + " closed the connection before its greeting");
    if (greeting == GREETING_REFUSED)
        return fail(RESULT_NO_CONNECTION, Reach::Present, "the daemon greeted busy");
    if (greeting != GREETING_ACCEPTED) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%02x", greeting);
        return fail(RESULT_NO_CONNECTION, Reach::Present, std::string("the daemon greeted with ") + text);
    }
    return true;
}

bool AdminLink::authenticate()
{
    // The path, NUL-terminated, within one transaction timeout for the whole
    // of it; no byte past the NUL is taken.
    const Deadline deadline{timeout_};
    std::string path;
    char buf[PATH_LIMIT];
    for (;;) {
        if (path.size() >= PATH_LIMIT)
            return fail(RESULT_AUTH_FAILED, Reach::Present, "the token file path the daemon sent is longer than " +
                                                                std::to_string(PATH_LIMIT - 1) + " bytes");
        int ready = deadline.passed() ? 0 : pollUntil(conn_.get(), POLLIN, deadline);
        if (ready == 0)
            return fail(RESULT_AUTH_FAILED, Reach::Present,
                        "the daemon did not name its token file " + within(timeout_));
        ssize_t n = ready < 0 ? -1 : ::recv(conn_.get(), buf, PATH_LIMIT - path.size(), MSG_PEEK);
        if (n < 0)
            return fail(RESULT_AUTH_FAILED, isOwnFault(errno) ? Reach::OwnFailure : Reach::Present,
                        "the token file path could not be read: " + errorText(errno));
        if (n == 0)
            return fail(RESULT_AUTH_FAILED, Reach::Present,
                        "the daemon closed the connection before naming its token file");
        auto *nul = static_cast<char *>(std::memchr(buf, '\0', static_cast<size_t>(n)));
        ssize_t take = nul != nullptr ? nul - buf + 1 : n;
        if (::recv(conn_.get(), buf, static_cast<size_t>(take), 0) != take)
            return fail(RESULT_AUTH_FAILED, Reach::Present, "the token file path could not be read");
        path.append(buf, static_cast<size_t>(nul != nullptr ? take - 1 : take));
        if (nul != nullptr)
            break;
    }
    if (path.empty())
        return fail(RESULT_AUTH_FAILED, Reach::Present, "the daemon named an empty token file path");

    // The token file is opened only when it is a regular file of the user
    // whose process holds the daemon's end of the connection: velkd must
    // never echo the start of a file that some other local process names.
    uid_t owner = 0;
    errno = 0;
    if (!peerSocketOwner(tool_, daemon_, &owner, timeout_)) {
        if (isOwnFault(errno))
            return fail(RESULT_AUTH_FAILED, Reach::OwnFailure,
                        "velkd could not ask the kernel who owns the daemon's socket: " + errorText(errno));
        return fail(RESULT_AUTH_FAILED, Reach::Present, "the owner of the daemon's socket could not be found");
    }
    const auto tokenFile = [&path] { return "the token file " + printableBytes(path); };
    errno = 0;
    UniqueFd file = openRegularFile(path.c_str(), owner);
    if (!file.valid()) {
        const int error = errno;
        std::string why = whyNotOpened(path, owner, error);
        const bool own = why == errorText(error) && isOwnFault(error);
        return fail(RESULT_AUTH_FAILED, own ? Reach::OwnFailure : Reach::Present,
                    tokenFile() + " could not be read: " + why);
    }
    unsigned char token[TOKEN_LENGTH];
    if (int error = readToken(file.get(), token); error != 0)
        return fail(RESULT_AUTH_FAILED, Reach::Present,
                    tokenFile() + (error < 0 ? " is empty" : " could not be read: " + errorText(error)));
    if (!sendAll(conn_.get(), token, TOKEN_LENGTH))
        return fail(RESULT_AUTH_FAILED, isOwnFault(errno) ? Reach::OwnFailure : Reach::Present,
                    "the token could not be sent: " + errorText(errno));
    unsigned char verdict = 0;
    int got = recvByteWithin(conn_.get(), &verdict, timeout_);
    if (got < 0 && errno == ETIMEDOUT)
        return fail(RESULT_AUTH_FAILED, Reach::Present, "the daemon did not answer the token " + within(timeout_));
    if (got != 1)
        return fail(RESULT_AUTH_FAILED, Reach::Present,
                    "the daemon closed the connection instead of answering the token");
    if (verdict != 0)
        return fail(RESULT_AUTH_FAILED, Reach::Present, "the daemon refused the token");
    return true;
}

RequestOutcome AdminLink::ask(DaemonOp op)
{
    const auto request = [op] { return std::string("the ") + requestName(op) + " request"; };
    const unsigned char byte = static_cast<unsigned char>(op);
    if (!sendAll(conn_.get(), &byte, 1)) {
        const int error = errno;
        fail(RESULT_NO_CONNECTION, isOwnFault(error) ? Reach::OwnFailure : Reach::Present,
             request() + " could not be sent: " + errorText(error));
        return failure_;
    }
    unsigned char answer = 0;
    int got = recvByteWithin(conn_.get(), &answer, timeout_);
    conn_.reset();
    if (got < 0 && errno == ETIMEDOUT)
        return {RESULT_NO_CONNECTION, Reach::Present,
                "the daemon did not answer " + request() + " " + within(timeout_)};
    if (got != 1)
        return {RESULT_NO_CONNECTION, Reach::Present,
                "the daemon closed the connection without answering " + request()};
    if (answer == 0)
        return {RESULT_OK, Reach::Answered, {}};
    return {RESULT_FAILED, Reach::Answered,
            "the daemon answered " + request() + " with " + std::to_string(answer) +
                (op == OP_STATUS ? " (not running)" : " (failure)")};
}

RequestOutcome AdminLink::request(DaemonOp op)
{
    if (!conn_.valid() || !authenticate())
        return failure_;
    return ask(op);
}

int parseAdminPortReply(const char *reply, size_t length)
{
    // A longer datagram was cut to the first six bytes.
    length = std::min(length, PORT_REPLY_LIMIT);
    if (length <= 1 || reply[length - 1] != '\0')
        return -1;
    return std::atoi(reply);
}

std::string printableBytes(const std::string &bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}
