// One request to the running daemon.  Every request repeats the whole road:
// admin-port query, connection and greeting, token, request, answer.  The
// transaction timeout is read once per link and bounds every read from the
// daemon; the token path, however it comes in pieces, is bounded as a whole.
#include "admin_request.h"

#include <tovi/config.h>
#include <tovi/connect.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "deadline.h"
#include "loopback.h"
#include "regular_file.h"
#include "transaction_timeout.h"

namespace {

// The wire's constants.
const unsigned char PORT_QUERY_BYTE = 0x01;
const size_t TOKEN_LENGTH = 20;
const size_t PATH_LIMIT = 1024;     // path bytes and the closing NUL
const size_t PORT_REPLY_LIMIT = 6;  // five digits and the NUL

// How long a step waited: its whole bound, or what was left of the wait the
// request was made in.
std::string withinText(std::chrono::milliseconds bound, bool cut)
{
    const std::string ms = std::to_string(bound.count()) + " ms";
    return cut ? "within the " + ms + " left of the wait" : "within " + ms;
}

std::string errorText(int error)
{
    return std::strerror(error);
}

// 0 when all of data went out, else the error (EPIPE for a short send).
int sendAll(int fd, const void *data, size_t len)
{
    const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(len))
        return 0;
    return n < 0 ? errno : EPIPE;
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

std::string udpText(int daemonPort)
{
    return "UDP port " + std::to_string(daemonPort) + " on 127.0.0.1";
}

const std::string_view kUnreached = "the daemon could not be reached: ";

// How long a port query waits for its reply before it asks whether the
// daemon's UDP port is still held.
const std::chrono::milliseconds kPortHeldCheck{100};

std::chrono::milliseconds msLeftOf(const Deadline &deadline)
{
    return std::chrono::milliseconds(std::max(deadline.msLeft(), 0));
}

std::string portText(const sockaddr_in &addr)
{
    return std::to_string(ntohs(addr.sin_port));
}

}  // namespace

AdminLink::AdminLink(const Deadline &until) : timeout_(transactionTimeout()), until_(until)
{
    open();
}

AdminLink::AdminLink(UniqueFd greeted, std::chrono::milliseconds timeout)
    : timeout_(timeout), conn_(std::move(greeted))
{
    socklen_t len = sizeof tool_;
    if (::getsockname(conn_.get(), reinterpret_cast<sockaddr *>(&tool_), &len) != 0) {
        const int error = errno;
        fail(RESULT_NO_CONNECTION, Reach::OwnFailure, "velkd could not read its own address: " + errorText(error));
        return;
    }
    len = sizeof daemon_;
    if (::getpeername(conn_.get(), reinterpret_cast<sockaddr *>(&daemon_), &len) != 0) {
        const int error = errno;
        fail(RESULT_NO_CONNECTION, Reach::Present, "the daemon's end is gone: " + errorText(error));
    }
}

std::chrono::milliseconds AdminLink::readBound() const
{
    const int left = until_.msLeft();
    if (left < 0)
        return timeout_;
    return std::min(timeout_, std::chrono::milliseconds(left));
}

std::string AdminLink::within(std::chrono::milliseconds bound) const
{
    return withinText(bound, bound < timeout_);
}

// velkd's own failure tells nothing of the daemon, whichever step met it:
// it never reads as the daemon's refusal of the token.
void AdminLink::end(OpResult result, Reach reach, std::string why)
{
    conn_.reset();
    outcome_.result = reach == Reach::OwnFailure ? RESULT_NO_CONNECTION : result;
    outcome_.reach = reach;
    outcome_.why = std::move(why);
}

bool AdminLink::fail(OpResult result, Reach reach, std::string why)
{
    end(result, reach, std::move(why));
    return false;
}

bool AdminLink::failWith(OpResult result, int error, std::string why)
{
    return fail(result, isOwnFault(error) ? Reach::OwnFailure : Reach::Present, std::move(why));
}

// A port query that ended without an admin port: what the request comes to.
bool AdminLink::queryFailed(Reach reach, std::string why)
{
    return fail(RESULT_NO_CONNECTION, reach, std::move(why));
}

// What a reply datagram of n bytes names: the admin port, or a refusal that
// says the reply holds the port anyway (whatever answers holds it).
bool AdminLink::adminPortIn(const char *reply, size_t n, int daemonPort, sockaddr_in &admin)
{
    const int adminPort = parseAdminPortReply(reply, n);
    const std::optional<sockaddr_in> named = adminPort > 0 ? loopbackAddress(adminPort) : std::nullopt;
    if (!named)
        return queryFailed(Reach::Present, "the daemon's " + udpText(daemonPort) + " replied \"" +
                                               std::string(reply, std::min(n, PORT_REPLY_LIMIT)) +
                                               "\", which names no admin port");
    admin = *named;
    return true;
}

// No reply to the port query within bound.  Within the whole transaction
// timeout that is a daemon that does not answer, as good as down; cut short
// by the end of a wait it says nothing, unless nothing holds the port.
bool AdminLink::noPortReply(int daemonPort, std::chrono::milliseconds bound, bool cut)
{
    const std::string silent = "no answer from its " + udpText(daemonPort) + " " + withinText(bound, cut);
    if (cut && udpPortHeld(daemonPort) != false)
        return queryFailed(Reach::Present, "the daemon gave " + silent + ", and the port is still held");
    return queryFailed(Reach::Down, std::string(kUnreached) + silent);
}

// The daemon's admin port as its UDP port reports it, the reply waited for
// at most bound; cut says that bound is less than the transaction timeout.
bool AdminLink::queryAdminPort(std::chrono::milliseconds bound, bool cut, sockaddr_in &admin)
{
    const int daemonPort = getDaemonPort();
    // -1 is the store's answer when it could not have its lock (a file's
    // -1 is replaced by the default): velkd's own failure.
    if (daemonPort == -1)
        return queryFailed(Reach::OwnFailure, "velkd could not read its settings: no configuration lock could be had");
    std::optional<sockaddr_in> addr = loopbackAddress(daemonPort);
    if (!addr)
        return queryFailed(Reach::Down, "the daemon port " + std::to_string(daemonPort) + " is not a port number");
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sock.valid()) {
        const int error = errno;
        return queryFailed(Reach::OwnFailure, "velkd could not open a UDP socket: " + errorText(error));
    }
    if (::connect(sock.get(), reinterpret_cast<const sockaddr *>(&*addr), sizeof *addr) != 0) {
        const int error = errno;
        return queryFailed(Reach::OwnFailure, "velkd could not address the daemon's UDP port: " + errorText(error));
    }
    if (const int error = sendAll(sock.get(), &PORT_QUERY_BYTE, 1); error != 0) {
        if (error == ECONNREFUSED)
            return queryFailed(Reach::Down, std::string(kUnreached) + "its " + udpText(daemonPort) +
                                                " refused the query");
        return queryFailed(Reach::OwnFailure, "velkd could not send the port query: " + errorText(error));
    }
    // A daemon that ends with the query unread never answers it, and no
    // refusal comes back for a datagram its socket had taken: while no reply
    // has come, whether anything still holds the port is asked now and then.
    const Deadline replyBy(bound);
    int ready = 0;
    for (;;) {
        ready = pollUntil(sock.get(), POLLIN, Deadline(std::min(kPortHeldCheck, msLeftOf(replyBy))));
        if (ready != 0 || replyBy.passed())
            break;
        if (udpPortHeld(daemonPort) == false)
            return queryFailed(Reach::Down, std::string(kUnreached) + "its " + udpText(daemonPort) +
                                                " closed without answering the query");
    }
    if (ready == 0)
        return noPortReply(daemonPort, bound, cut);
    char reply[PORT_REPLY_LIMIT];
    const ssize_t n = ready < 0 ? -1 : ::recv(sock.get(), reply, sizeof reply, 0);
    if (n < 0) {
        const int error = errno;
        if (error == ECONNREFUSED)
            return queryFailed(Reach::Down, std::string(kUnreached) + "no answer from its " + udpText(daemonPort) +
                                                " (nothing is bound there)");
        return queryFailed(Reach::OwnFailure, "velkd could not receive the port reply: " + errorText(error));
    }
    return adminPortIn(reply, static_cast<size_t>(n), daemonPort, admin);
}

// The admin port the UDP port named, connected.  Once the UDP port has
// answered, the daemon is there whatever the admin port does: a refused
// connection is a daemon that is not ready, or something else that holds
// the daemon's port.
bool AdminLink::open()
{
    const std::chrono::milliseconds queryBound = readBound();
    sockaddr_in adminAddr{};
    if (!queryAdminPort(queryBound, queryBound < timeout_, adminAddr))
        return false;
    const auto admin = [&adminAddr] { return "the daemon's admin port " + portText(adminAddr); };
    const std::chrono::milliseconds connectBound = readBound();
    Connection c = connectLoopback(adminAddr, SOCK_STREAM, connectBound);
    switch (c.end) {
    case ConnectEnd::Connected: break;
    case ConnectEnd::Refused: return fail(RESULT_NO_CONNECTION, Reach::Present, admin() + " refused the connection");
    case ConnectEnd::ToItself:
        return fail(RESULT_NO_CONNECTION, Reach::Present, "the connection to " + admin() + " reached only itself");
    case ConnectEnd::TimedOut:
        return fail(RESULT_NO_CONNECTION, Reach::Present,
                    admin() + " did not take the connection " + within(connectBound));
    case ConnectEnd::OwnFault:
        return fail(RESULT_NO_CONNECTION, Reach::OwnFailure,
                    "velkd could not connect to " + admin() + ": " + errorText(c.error));
    }
    conn_ = std::move(c.fd);
    tool_ = c.local;
    daemon_ = adminAddr;
    return greeted();
}

// The daemon's one byte on a new connection: 0x01 takes it.
bool AdminLink::greeted()
{
    const auto admin = [this] { return "the daemon's admin port " + portText(daemon_); };
    unsigned char greeting = 0;
    const std::chrono::milliseconds bound = readBound();
    const int got = recvByteWithin(conn_.get(), &greeting, bound);
    const int error = errno;
    if (got < 0 && error == ETIMEDOUT)
        return fail(RESULT_NO_CONNECTION, Reach::Present,
                    "the daemon did not greet " + within(bound) + " on its admin port " + portText(daemon_));
    if (got < 0)
        return failWith(RESULT_NO_CONNECTION, error, "the greeting on " + admin() + " could not be read: " + errorText(error));
    if (got == 0)
        return fail(RESULT_NO_CONNECTION, Reach::Present, admin() + " closed the connection before its greeting");
    outcome_.greeted = greeting == GREETING_REFUSED || greeting == GREETING_ACCEPTED;
    if (greeting == GREETING_REFUSED)
        return fail(RESULT_NO_CONNECTION, Reach::Present, "the daemon greeted busy");
    if (greeting != GREETING_ACCEPTED) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%02x", greeting);
        return fail(RESULT_NO_CONNECTION, Reach::Present, std::string("the daemon greeted with ") + text);
    }
    return true;
}

// The path, NUL-terminated, within one transaction timeout for the whole of
// it; no byte past the NUL is taken.
bool AdminLink::readTokenPath(std::string &path)
{
    const std::chrono::milliseconds bound = readBound();
    const Deadline deadline{bound};
    char buf[PATH_LIMIT];
    for (;;) {
        if (path.size() >= PATH_LIMIT)
            return fail(RESULT_AUTH_FAILED, Reach::Present, "the token file path the daemon sent is longer than " +
                                                                std::to_string(PATH_LIMIT - 1) + " bytes");
        const int ready = deadline.passed() ? 0 : pollUntil(conn_.get(), POLLIN, deadline);
        if (ready == 0)
            return fail(RESULT_AUTH_FAILED, Reach::Present,
                        "the daemon did not name its token file " + within(bound));
        const ssize_t n = ready < 0 ? -1 : ::recv(conn_.get(), buf, PATH_LIMIT - path.size(), MSG_PEEK);
        const int error = errno;
        if (n < 0)
            return failWith(RESULT_AUTH_FAILED, error, "the token file path could not be read: " + errorText(error));
        if (n == 0)
            return fail(RESULT_AUTH_FAILED, Reach::Present,
                        "the daemon closed the connection before naming its token file");
        const auto *nul = static_cast<const char *>(std::memchr(buf, '\0', static_cast<size_t>(n)));
        const ssize_t take = nul != nullptr ? nul - buf + 1 : n;
        if (::recv(conn_.get(), buf, static_cast<size_t>(take), 0) != take)
            return fail(RESULT_AUTH_FAILED, Reach::Present, "the token file path could not be read");
        path.append(buf, static_cast<size_t>(nul != nullptr ? take - 1 : take));
        if (nul != nullptr)
            break;
    }
    if (path.empty())
        return fail(RESULT_AUTH_FAILED, Reach::Present, "the daemon named an empty token file path");
    return true;
}

// Who holds the daemon's end of the connection, from the kernel.
bool AdminLink::lookUpDaemonOwner()
{
    errno = 0;
    outcome_.owner = peerSocketOwner(tool_, daemon_, readBound());
    const int error = errno;
    if (outcome_.owner)
        return true;
    if (isOwnFault(error))
        return fail(RESULT_AUTH_FAILED, Reach::OwnFailure,
                    "velkd could not ask the kernel who owns the daemon's socket: " + errorText(error));
    return fail(RESULT_AUTH_FAILED, Reach::Present, "the owner of the daemon's socket could not be found");
}

// The token file is opened only when it is a regular file of the user whose
// process holds the daemon's end of the connection: velkd must never echo
// the start of a file that some other local process names.
bool AdminLink::sendToken(const std::string &path)
{
    const uid_t owner = outcome_.owner->uid;
    const auto tokenFile = [&path] { return "the token file " + path; };
    RegularFile file = openRegularFile(path.c_str(), owner);
    if (!file.opened()) {
        if (file.refusal == FileRefusal::OtherOwner)
            return fail(RESULT_AUTH_FAILED, Reach::Present,
                        tokenFile() + " could not be read: not owned by the daemon's user (uid " +
                            std::to_string(owner) + ")");
        const bool own = file.refusal == FileRefusal::Error && isOwnFault(file.error);
        return fail(RESULT_AUTH_FAILED, own ? Reach::OwnFailure : Reach::Present,
                    tokenFile() + " could not be read: " + refusalText(file));
    }
    unsigned char token[TOKEN_LENGTH];
    if (const int error = readToken(file.fd.get(), token); error != 0)
        return fail(RESULT_AUTH_FAILED, Reach::Present,
                    tokenFile() + (error < 0 ? " is empty" : " could not be read: " + errorText(error)));
    if (const int error = sendAll(conn_.get(), token, TOKEN_LENGTH); error != 0)
        return failWith(RESULT_AUTH_FAILED, error, "the token could not be sent: " + errorText(error));
    return true;
}

// The daemon's one-byte verdict on the token: 0 accepts it.
bool AdminLink::readVerdict()
{
    unsigned char verdict = 0;
    const std::chrono::milliseconds bound = readBound();
    const int got = recvByteWithin(conn_.get(), &verdict, bound);
    if (got < 0 && errno == ETIMEDOUT)
        return fail(RESULT_AUTH_FAILED, Reach::Present, "the daemon did not answer the token " + within(bound));
    if (got != 1)
        return fail(RESULT_AUTH_FAILED, Reach::Present,
                    "the daemon closed the connection instead of answering the token");
    if (verdict != 0)
        return fail(RESULT_AUTH_FAILED, Reach::Present, "the daemon refused the token");
    return true;
}

bool AdminLink::authenticate()
{
    std::string path;
    return readTokenPath(path) && lookUpDaemonOwner() && sendToken(path) && readVerdict();
}

RequestOutcome AdminLink::ask(DaemonOp op, const RequestWords &words)
{
    const auto request = [&words] { return std::string("the ").append(words.name).append(" request"); };
    const unsigned char byte = static_cast<unsigned char>(op);
    if (const int error = sendAll(conn_.get(), &byte, 1); error != 0) {
        failWith(RESULT_NO_CONNECTION, error, request() + " could not be sent: " + errorText(error));
        return outcome_;
    }
    unsigned char answer = 0;
    const std::chrono::milliseconds bound = readBound();
    const int got = recvByteWithin(conn_.get(), &answer, bound);
    const int error = errno;
    if (got < 0 && error == ETIMEDOUT)
        end(RESULT_NO_CONNECTION, Reach::Present, "the daemon did not answer " + request() + " " + within(bound));
    else if (got != 1)
        end(RESULT_NO_CONNECTION, Reach::Present, "the daemon closed the connection without answering " + request());
    else if (answer == 0)
        end(RESULT_OK, Reach::Answered, {});
    else
        end(RESULT_FAILED, Reach::Answered,
             "the daemon answered " + request() + " with " + std::to_string(answer) +
                 " (" + std::string(words.nonZeroMeans) + ")");
    return outcome_;
}

RequestOutcome AdminLink::request(DaemonOp op, const RequestWords &words)
{
    if (conn_.valid() && authenticate())
        ask(op, words);
    outcome_.cut = outcome_.reach == Reach::Present && until_.passed();
    return outcome_;
}

int parseAdminPortReply(const char *reply, size_t length)
{
    // A longer datagram was cut to the first six bytes.
    length = std::min(length, PORT_REPLY_LIMIT);
    if (length <= 1 || reply[length - 1] != '\0')
        return -1;
    return std::atoi(reply);
}
