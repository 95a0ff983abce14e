// Arbitrary bytes from the daemon's side of a greeted admin connection: the
// token path, the verdict and the answer.  The connection is real loopback
// TCP, so the token file checks run as they do against a daemon.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "admin_protocol.h"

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
    if (c < 0 || ::connect(c, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        std::abort();
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
        return 0;  // more than the socket buffers hold before the tool reads
    int client = connectTo(listener());
    int daemon = ::accept4(listener(), nullptr, nullptr, SOCK_CLOEXEC);
    if (daemon < 0)
        std::abort();
    if (size > 0 && ::send(daemon, data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size))
        std::abort();
    ::shutdown(daemon, SHUT_WR);  // the daemon says no more: no read may wait
    OpResult r = converseWithDaemon(client, OP_STATUS);
    if (r != RESULT_OK && r != RESULT_FAILED && r != RESULT_NO_CONNECTION && r != RESULT_AUTH_FAILED)
        std::abort();
    ::close(client);
    ::close(daemon);
    return 0;
}
