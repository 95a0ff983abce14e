// The daemon double's process.  It binds a UDP daemon port and a TCP admin
// port on 127.0.0.1, prints "ready UDP TCP" on standard output, and then plays
// its script for every port query and admin connection, one at a time, until
// its lifetime runs out (or, when told, a while after a stop request).  Each event goes to the record file as one line,
// "EVENT HEX", written before the double's next move so that a peer that has
// seen that move can rely on the line being there.
//
//   daemon_double --record=FILE [--lifetime=S] [--user=NAME] [--admin-port=N]
//                 [--daemon-port=N] [--busy-ms=MS] [--step-delay-ms=MS]
//                 [--exit-after-stop-ms=MS] [--scripted-ms=MS] [--fill-accept-queue]
//                 [--token=HEX] [--token-file=PATH]
//                 [--port=A] [--greeting=A] [--path=A] [--verdict=A] [--answer=A]
//   A: right | silent | close | send:HEX
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "loopback.h"
#include "support/daemon_double.h"
#include "unique_fd.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTokenLength = 20;
constexpr auto kStepBound = std::chrono::seconds(10);
constexpr char kStopRequest = 10;

struct Options {
    std::string recordFile;
    std::string user;
    std::string token;
    std::string tokenFile;
    int adminPort = 0;
    int daemonPort = 0;
    int lifetime = 60;
    int busyMs = 0;            // connections this early are greeted busy
    int stepDelayMs = 0;       // before each move that sends
    int exitAfterStopMs = -1;  // -1: a stop request changes nothing
    int pathPieceMs = 0;       // > 0: the path goes in four pieces, this far apart
    int scriptedMs = -1;       // >= 0: the steps play as scripted this long, then right
    bool fillAcceptQueue = false;  // never accepts, and its queue is full from the start
    Step port, greeting, path, verdict, answer;
};

[[noreturn]] void die(const std::string &what)
{
    std::fprintf(stderr, "daemon_double: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

Step parseStep(const std::string &text)
{
    if (text == "right")
        return right();
    if (text == "silent")
        return silent();
    if (text == "close")
        return closing();
    if (text.rfind("send:", 0) == 0)
        return send(fromHex(text.substr(5)));
    errno = EINVAL;
    die("bad step " + text);
}

Options parseOptions(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto eq = arg.find('=');
        std::string name = arg.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
        if (name == "--record") o.recordFile = value;
        else if (name == "--user") o.user = value;
        else if (name == "--token") o.token = fromHex(value);
        else if (name == "--token-file") o.tokenFile = value;
        else if (name == "--admin-port") o.adminPort = std::atoi(value.c_str());
        else if (name == "--daemon-port") o.daemonPort = std::atoi(value.c_str());
        else if (name == "--busy-ms") o.busyMs = std::atoi(value.c_str());
        else if (name == "--step-delay-ms") o.stepDelayMs = std::atoi(value.c_str());
        else if (name == "--path-piece-ms") o.pathPieceMs = std::atoi(value.c_str());
        else if (name == "--exit-after-stop-ms") o.exitAfterStopMs = std::atoi(value.c_str());
        else if (name == "--lifetime") o.lifetime = std::atoi(value.c_str());
        else if (name == "--scripted-ms") o.scriptedMs = std::atoi(value.c_str());
        else if (name == "--fill-accept-queue") o.fillAcceptQueue = true;
        else if (name == "--port") o.port = parseStep(value);
        else if (name == "--greeting") o.greeting = parseStep(value);
        else if (name == "--path") o.path = parseStep(value);
        else if (name == "--verdict") o.verdict = parseStep(value);
        else if (name == "--answer") o.answer = parseStep(value);
        else {
            errno = EINVAL;
            die("unknown option " + arg);
        }
    }
    return o;
}

class Recorder {
public:
    explicit Recorder(const std::string &file) : fd_(open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC))
    {
        if (fd_.get() < 0)
            die("cannot open " + file);
    }
    void note(const std::string &event, const std::string &bytes = {}) const
    {
        std::string line = event + " " + toHex(bytes) + "\n";
        if (write(fd_.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            die("cannot write the record");
    }

private:
    UniqueFd fd_;
};

void dropPrivileges(const std::string &user)
{
    errno = 0;
    passwd *pw = getpwnam(user.c_str());
    if (pw == nullptr)
        die("no user " + user);
    if (setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0)
        die("cannot become " + user);
}

// 127.0.0.1 with port, which the command line gave or a socket of the
// double's own was bound to.
sockaddr_in loopback(int port)
{
    std::optional<sockaddr_in> a = loopbackAddress(port);
    if (!a)
        die("no port " + std::to_string(port));
    return *a;
}

int boundPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        die("getsockname");
    return ntohs(a.sin_port);
}

int bindSocket(int type, int port)
{
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        die("socket");
    sockaddr_in a = loopback(port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (port != 0 && errno == EADDRINUSE)
            std::exit(kAdminPortBusyStatus);
        die("bind");
    }
    return fd;
}

// Reads up to want bytes, stopping at the end of the stream or when the
// step's bound runs out.
std::string readUpTo(int fd, size_t want)
{
    std::string got;
    auto deadline = Clock::now() + kStepBound;
    while (got.size() < want) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buf[256];
        ssize_t n = recv(fd, buf, std::min(sizeof buf, want - got.size()), 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// Keeps silent until the peer closes (or the bound runs out); what the peer
// sent meanwhile is extra.
void waitForClose(int fd, const Recorder &rec)
{
    std::string extra = readUpTo(fd, 1 << 16);
    if (!extra.empty())
        rec.note("extra", extra);
}

void sendBytes(int fd, const std::string &bytes)
{
    // A peer that has gone already is one of the cases played here.
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void delayStep(const Options &o)
{
    if (o.stepDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(o.stepDelayMs));
}

// Sends bytes in four pieces, pieceMs before each.
void sendInPieces(int fd, const std::string &bytes, int pieceMs)
{
    const size_t piece = (bytes.size() + 3) / 4;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pieceMs));
        sendBytes(fd, bytes.substr(at, piece));
    }
}

// Plays one step.  Returns false when the exchange is over.
bool play(int fd, const Step &step, const std::string &rightBytes, const Options &o, const Recorder &rec)
{
    switch (step.act) {
    case Act::Right:
        delayStep(o);
        sendBytes(fd, rightBytes);
        return true;
    case Act::Send:
        delayStep(o);
        sendBytes(fd, step.bytes);
        return true;
    case Act::Silent:
        waitForClose(fd, rec);
        return false;
    case Act::Close:
        return false;
    }
    return false;
}

// When the double ends: its lifetime, or earlier once a stop request came.
struct Schedule {
    Clock::time_point busyUntil;
    Clock::time_point end;
};

void serve(int fd, const Options &o, const Recorder &rec, Schedule &when)
{
    if (Clock::now() < when.busyUntil) {
        sendBytes(fd, std::string(1, '\x00'));
        return;
    }
    if (!play(fd, o.greeting, std::string(1, '\x01'), o, rec))
        return;
    if (o.pathPieceMs > 0 && o.path.act == Act::Right)
        sendInPieces(fd, o.tokenFile + std::string(1, '\0'), o.pathPieceMs);
    else if (!play(fd, o.path, o.tokenFile + std::string(1, '\0'), o, rec))
        return;
    std::string token = readUpTo(fd, kTokenLength);
    if (!token.empty())
        rec.note("token", token);
    if (token.size() < kTokenLength)
        return;
    if (!play(fd, o.verdict, std::string(1, token == o.token ? '\0' : '\x01'), o, rec))
        return;
    std::string request = readUpTo(fd, 1);
    if (request.empty())
        return;
    rec.note("request", request);
    if (request == std::string(1, kStopRequest) && o.exitAfterStopMs >= 0)
        when.end = std::min(when.end, Clock::now() + std::chrono::milliseconds(o.exitAfterStopMs));
    if (!play(fd, o.answer, std::string(1, '\0'), o, rec))
        return;
    waitForClose(fd, rec);
}

void answerQuery(int udp, int adminPort, const Options &o, const Recorder &rec)
{
    char buf[512];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
    if (n < 0)
        return;
    rec.note("query", std::string(buf, static_cast<size_t>(n)));
    std::string reply = std::to_string(adminPort) + std::string(1, '\0');
    if (o.port.act == Act::Send) {
        reply = o.port.bytes;
        // {port} is the admin port, {peer} the port the query came from.
        for (const auto &[name, value] : {std::pair<std::string, int>{"{port}", adminPort},
                                          std::pair<std::string, int>{"{peer}", ntohs(from.sin_port)}}) {
            auto at = reply.find(name);
            if (at != std::string::npos)
                reply.replace(at, name.size(), std::to_string(value));
        }
    }
    if (o.port.act == Act::Right || o.port.act == Act::Send) {
        delayStep(o);
        (void)sendto(udp, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from), len);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    Options o = parseOptions(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    Recorder rec(o.recordFile);
    // The kernel's socket table names the user that created a socket, and an
    // accepted connection inherits it from the listener: drop first, bind after.
    if (!o.user.empty())
        dropPrivileges(o.user);

    UniqueFd udp(bindSocket(SOCK_DGRAM, o.daemonPort));
    int daemonPort = boundPort(udp.get());
    if (o.port.act == Act::Close)
        udp.reset();  // the port is free again: nothing answers there
    UniqueFd listener(bindSocket(SOCK_STREAM, o.adminPort));
    if (listen(listener.get(), o.fillAcceptQueue ? 0 : 8) != 0)
        die("listen");
    int adminPort = boundPort(listener.get());
    // A queue of one, taken by a connection of the double's own that is
    // never accepted: a peer's handshake never completes.
    UniqueFd queued;
    if (o.fillAcceptQueue) {
        queued.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a = loopback(adminPort);
        if (connect(queued.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            die("connect");
    }

    std::printf("ready %d %d\n", daemonPort, adminPort);
    std::fflush(stdout);
    int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) {
        dup2(devNull, STDOUT_FILENO);
        close(devNull);
    }

    auto born = Clock::now();
    Schedule when{born + std::chrono::milliseconds(o.busyMs), born + std::chrono::seconds(o.lifetime)};
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when.end - Clock::now()).count();
        if (left <= 0)
            break;
        // Once the script has played its time, every step is right.
        if (o.scriptedMs >= 0 && Clock::now() >= born + std::chrono::milliseconds(o.scriptedMs))
            o.port = o.greeting = o.path = o.verdict = o.answer = right();
        pollfd fds[2] = {{o.fillAcceptQueue ? -1 : listener.get(), POLLIN, 0}, {udp.get(), POLLIN, 0}};
        // Until the script's time is over, the poll wakes up to end it.
        if (o.scriptedMs >= 0 && Clock::now() < born + std::chrono::milliseconds(o.scriptedMs))
            left = std::min<long>(left, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            born + std::chrono::milliseconds(o.scriptedMs) - Clock::now()).count() + 1);
        int n = poll(fds, 2, static_cast<int>(left));
        if (n < 0 && errno != EINTR)
            die("poll");
        if (n <= 0)
            continue;
        if (udp.get() >= 0 && (fds[1].revents & POLLIN))
            answerQuery(udp.get(), adminPort, o, rec);
        if (fds[0].revents & POLLIN) {
            UniqueFd conn(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (conn.get() < 0)
                continue;
            rec.note("connection");
            serve(conn.get(), o, rec, when);
            conn.reset();
            rec.note("end");
        }
    }
    return 0;
}
