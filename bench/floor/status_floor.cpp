// The floor of `velkd status` as the Debian package builds it: the same
// admin exchange as bench/status_client.c, written as C++ (descriptors
// with owners, the token file's name in a std::string) and compiled and
// linked as velkd is, so that it loads the same C++ runtime with the same
// flags.  Whatever velkd costs beyond this is velkd's own.
//
//   status_floor DAEMON_PORT
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

bool readable(const Descriptor &s)
{
    pollfd p{s.get(), POLLIN, 0};
    return ::poll(&p, 1, 10000) == 1;
}

bool connectLoopback(const Descriptor &s, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return s.valid() && ::connect(s.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
}

bool receiveByte(const Descriptor &s, char &b) { return readable(s) && ::recv(s.get(), &b, 1, 0) == 1; }

int adminPort(int daemonPort)
{
    Descriptor s(::socket(AF_INET, SOCK_DGRAM, 0));
    char query = 1;
    std::array<char, 6> reply{};
    if (!connectLoopback(s, daemonPort) || ::send(s.get(), &query, 1, 0) != 1 || !readable(s))
        return -1;
    ssize_t n = ::recv(s.get(), reply.data(), reply.size(), 0);
    return n > 1 && reply[static_cast<size_t>(n) - 1] == 0 ? std::atoi(reply.data()) : -1;
}

bool sendToken(const Descriptor &s, const std::string &path)
{
    Descriptor file(::open(path.c_str(), O_RDONLY));
    std::array<char, 20> token{};
    if (!file.valid() || ::read(file.get(), token.data(), token.size()) <= 0)
        return false;
    return ::send(s.get(), token.data(), token.size(), 0) == static_cast<ssize_t>(token.size());
}

bool running(int port)
{
    Descriptor s(::socket(AF_INET, SOCK_STREAM, 0));
    char b = 0;
    if (!connectLoopback(s, port) || !receiveByte(s, b) || b != 1)
        return false;
    std::string path;
    for (;;) {
        if (path.size() == 1024 || !receiveByte(s, b))
            return false;
        if (b == 0)
            break;
        path += b;
    }
    if (!sendToken(s, path) || !receiveByte(s, b) || b != 0)
        return false;
    b = 9;
    return ::send(s.get(), &b, 1, 0) == 1 && receiveByte(s, b) && b == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    int port = adminPort(std::atoi(argv[1]));
    bool up = port > 0 && running(port);
    std::fputs(up ? "Running\n" : "Not running\n", stdout);
    return up ? 0 : 3;
}
