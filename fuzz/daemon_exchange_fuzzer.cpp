// Arbitrary bytes from the daemon's side of a greeted admin connection: the
// token path, the verdict and the answer, through an AdminLink on the
// greeted connection.  The connection is real loopback
// TCP, so the token file checks run as they do against a daemon.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "admin_request.h"
#include "config_defaults.h"
#include "daemon_status.h"

namespace {

int listener()
{
    static int fd = [] {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (s < 0 || ::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(s, 8) != 0)
            std::abort();
        return s;
    }();
    return fd;
}

int connectTo(int server)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(server, reinterpret_cast<sockaddr *>(&addr), &len);
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c < 0)
        std::abort();
    if (::connect(c, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
        return c;
    // libFuzzer's timer signal may interrupt the connect, which then goes on
    // by itself: wait for it to finish.
    int error = errno;
    pollfd p{c, POLLOUT, 0};
    len = sizeof error;
    if (error != EINTR || ::poll(&p, 1, 5000) != 1 || ::getsockopt(c, SOL_SOCKET, SO_ERROR, &error, &len) != 0 ||
        error != 0) {
        std::fprintf(stderr, "fuzz harness: connect: %s\n", std::strerror(error));
        std::abort();
    }
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
        return 0;  // more than the socket buffers hold before the tool reads
    int client = connectTo(listener());
    int daemon = -1;
    do
        daemon = ::accept4(listener(), nullptr, nullptr, SOCK_CLOEXEC);
    while (daemon < 0 && errno == EINTR);
    if (daemon < 0)
        std::abort();
    if (size > 0 && ::send(daemon, data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size))
        std::abort();
    ::shutdown(daemon, SHUT_WR);  // the daemon says no more: no read may wait
    // Reset, not close: hundreds of thousands of runs would otherwise leave
    // the loopback ports in TIME_WAIT until none is left to connect from.
    linger reset{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    AdminLink greeted{UniqueFd(client), std::chrono::milliseconds(tovi::sDefaultTransactionTimeout)};
    RequestOutcome r = greeted.request(OP_STATUS, kStatusRequest);
    if (r.result != RESULT_OK && r.result != RESULT_FAILED && r.result != RESULT_NO_CONNECTION &&
        r.result != RESULT_AUTH_FAILED)
        std::abort();
    if ((r.result == RESULT_OK) != r.why.empty())
        std::abort();  // every failure says why, and only a failure
    ::close(daemon);
    return 0;
}
