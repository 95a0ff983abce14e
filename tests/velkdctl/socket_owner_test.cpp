// peerSocketOwner on loopback connections: the owner of the far end is the
// user whose process accepted it, for an IPv4 and a dual-stack listener
// alike; ends that name no connection have no owner, even where a listener
// holds the daemon's port.  The process that holds the daemon's end is found
// by the socket's inode.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "socket_owner.h"
#include "support/daemon_setup.h"
#include "support/temp_dir.h"
#include "unique_fd.h"

using namespace std::chrono_literals;

namespace {

enum class Stack { V4, DualStack };
enum class AcceptedBy { ThisUser, Nobody };

// A socket of type bound to the IPv4 loopback address, or an IPv6 one bound
// to addr6 that takes IPv4 too; its port in network byte order.
UniqueFd boundSocket(int type, bool v4, const in6_addr &addr6, in_port_t *port)
{
    UniqueFd fd(socket(v4 ? AF_INET : AF_INET6, type | SOCK_CLOEXEC, 0));
    sockaddr_storage a{};
    socklen_t len = 0;
    if (v4) {
        auto &in = reinterpret_cast<sockaddr_in &>(a);
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof in;
    } else {
        int off = 0;
        setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        auto &in6 = reinterpret_cast<sockaddr_in6 &>(a);
        in6.sin6_family = AF_INET6;
        in6.sin6_addr = addr6;
        len = sizeof in6;
    }
    if (bind(fd.get(), reinterpret_cast<sockaddr *>(&a), len) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return {};
    *port = v4 ? reinterpret_cast<sockaddr_in &>(a).sin_port : reinterpret_cast<sockaddr_in6 &>(a).sin6_port;
    return fd;
}

// A listener on the loopback interface; a dual-stack one is an IPv6 socket
// on the wildcard address that takes IPv4 connections too.
UniqueFd listenOnLoopback(Stack stack, in_port_t *port)
{
    UniqueFd fd = boundSocket(SOCK_STREAM, stack == Stack::V4, in6addr_any, port);
    if (!fd.valid() || listen(fd.get(), 4) != 0)
        return {};
    return fd;
}


// A connection from this process to a listener whose connection a child
// accepts, as this user or as nobody; the child holds its end until the
// connection is dropped, ten seconds at most.
class AcceptedConnection {
public:
    AcceptedConnection(Stack stack, AcceptedBy by, uid_t nobody)
    {
        UniqueFd listener = listenOnLoopback(stack, &daemon_.sin_port);
        int ready[2];
        if (!listener.valid() || pipe2(ready, O_CLOEXEC) != 0)
            return;
        readyRead_.reset(ready[0]);
        UniqueFd readyWrite(ready[1]);
        child_ = fork();
        if (child_ == 0)
            acceptAndHold(listener.get(), readyWrite.get(), by == AcceptedBy::Nobody ? nobody : geteuid());
        readyWrite.reset();
        daemon_ = loopbackAt(ntohs(daemon_.sin_port));
        client_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        socklen_t len = sizeof tool_;
        pollfd p{readyRead_.get(), POLLIN, 0};
        char byte = 0;
        connected_ = connect(client_.get(), reinterpret_cast<sockaddr *>(&daemon_), sizeof daemon_) == 0 &&
                     getsockname(client_.get(), reinterpret_cast<sockaddr *>(&tool_), &len) == 0 &&
                     poll(&p, 1, 5000) == 1 && read(readyRead_.get(), &byte, 1) == 1;
    }

    ~AcceptedConnection()
    {
        client_.reset();
        if (child_ > 0)
            waitpid(child_, nullptr, 0);
    }

    bool connected() const { return connected_; }
    pid_t acceptor() const { return child_; }
    const sockaddr_in &tool() const { return tool_; }
    const sockaddr_in &daemon() const { return daemon_; }

private:
    // The child: takes the user's identity, accepts, says so, and waits for
    // the peer to hang up.
    [[noreturn]] static void acceptAndHold(int listener, int ready, uid_t uid)
    {
        alarm(10);
        if (setresuid(uid, uid, uid) != 0)
            _exit(1);
        int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        char byte = 1;
        if (c < 0 || write(ready, &byte, 1) != 1)
            _exit(1);
        while (read(c, &byte, 1) > 0) {
        }
        _exit(0);
    }

    sockaddr_in tool_{};
    sockaddr_in daemon_{};
    UniqueFd client_;
    UniqueFd readyRead_;
    pid_t child_ = -1;
    bool connected_ = false;
};

uid_t nobodyUid()
{
    const passwd *pw = getpwnam("nobody");
    return pw != nullptr ? pw->pw_uid : static_cast<uid_t>(-1);
}

struct OwnerCase {
    const char *name;
    Stack stack;
    AcceptedBy by;
};

void PrintTo(const OwnerCase &c, std::ostream *os) { *os << c.name; }

class OwnerTest : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(OwnerTest, IsTheUserThatAcceptedTheConnection)
{
    const OwnerCase &c = GetParam();
    const uid_t nobody = nobodyUid();
    if (c.by == AcceptedBy::Nobody && (geteuid() != 0 || nobody == static_cast<uid_t>(-1)))
        GTEST_SKIP() << "needs root and a user nobody";
    const uid_t expected = c.by == AcceptedBy::Nobody ? nobody : geteuid();
    AcceptedConnection conn(c.stack, c.by, nobody);
    ASSERT_TRUE(conn.connected());

    std::optional<SocketOwner> owner = peerSocketOwner(conn.tool(), conn.daemon(), 1000ms);
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(owner->uid, expected);
    // The socket is held by whoever accepted it: this test, or its child.
    EXPECT_EQ(socketHolder(owner->inode), conn.acceptor());
}

INSTANTIATE_TEST_SUITE_P(Listeners, OwnerTest,
                         ::testing::Values(OwnerCase{"V4", Stack::V4, AcceptedBy::ThisUser},
                                           OwnerCase{"DualStack", Stack::DualStack, AcceptedBy::ThisUser},
                                           OwnerCase{"V4ByNobody", Stack::V4, AcceptedBy::Nobody},
                                           OwnerCase{"DualStackByNobody", Stack::DualStack, AcceptedBy::Nobody}),
                         [](const auto &info) { return std::string(info.param.name); });

// Ends that are not this connection's: the kernel's lookup would fall back
// to the listener on the daemon's port, whose owner says nothing of who
// holds the far end.
TEST(PeerSocketOwner, EndsOfNoConnectionHaveNoOwner)
{
    for (Stack stack : {Stack::V4, Stack::DualStack}) {
        AcceptedConnection conn(stack, AcceptedBy::ThisUser, 0);
        ASSERT_TRUE(conn.connected());
        sockaddr_in otherTool = conn.tool();
        otherTool.sin_port = htons(static_cast<uint16_t>(ntohs(otherTool.sin_port) ^ 1));
        EXPECT_FALSE(peerSocketOwner(otherTool, conn.daemon(), 1000ms));
    }
    in_port_t closedPort = 0;
    {
        UniqueFd gone = listenOnLoopback(Stack::V4, &closedPort);
    }
    EXPECT_FALSE(peerSocketOwner(loopbackAt(40000), loopbackAt(ntohs(closedPort)), 1000ms));
}

// A UDP socket bound as the daemon may bind its UDP port: Java's default is
// a dual-stack IPv6 socket, which only /proc/net/udp6 lists.
enum class UdpBind { V4Loopback, DualStackWildcard, V6Loopback };

struct UdpCase {
    const char *name;
    UdpBind bind;
};

void PrintTo(const UdpCase &c, std::ostream *os) { *os << c.name; }

UniqueFd bindUdp(UdpBind how, int *port)
{
    in_port_t bound = 0;
    UniqueFd fd = boundSocket(SOCK_DGRAM, how == UdpBind::V4Loopback,
                              how == UdpBind::V6Loopback ? in6addr_loopback : in6addr_any, &bound);
    *port = ntohs(bound);
    return fd;
}

class UdpPort : public ::testing::TestWithParam<UdpCase> {};

TEST_P(UdpPort, IsHeldByThisProcessUntilClosed)
{
    int port = 0;
    UniqueFd held = bindUdp(GetParam().bind, &port);
    ASSERT_TRUE(held.valid());
    EXPECT_EQ(udpPortHeld(port), true);
    const std::optional<SocketOwner> owner = udpPortOwner(port);
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(owner->uid, geteuid());
    EXPECT_EQ(socketHolder(owner->inode), getpid());
    held.reset();
    EXPECT_EQ(udpPortHeld(port), false);
    EXPECT_FALSE(udpPortOwner(port).has_value());
}

INSTANTIATE_TEST_SUITE_P(Binds, UdpPort,
                         ::testing::Values(UdpCase{"V4Loopback", UdpBind::V4Loopback},
                                           UdpCase{"DualStackWildcard", UdpBind::DualStackWildcard},
                                           UdpCase{"V6Loopback", UdpBind::V6Loopback}),
                         [](const auto &info) { return std::string(info.param.name); });

// A socket table in /proc/net/udp6's form: a heading, then one line a
// socket, local address first.
std::string udp6Line(int slot, const char *localPort, const char *remotePort)
{
    return "  " + std::to_string(slot) + ": 00000000000000000000000001000000:" + localPort +
           " 00000000000000000000000000000000:" + remotePort +
           " 07 00000000:00000000 00:00000000 00000000  1000        0 4711 2 0000000000000000 0\n";
}

struct TableCase {
    const char *name;
    size_t targetAt;         // where the line with the asked-for port begins
    const char *localPort;   // its local port, hexadecimal
    const char *remotePort;  // and its remote one
    bool holds;
};

void PrintTo(const TableCase &c, std::ostream *os) { *os << c.name; }

class SocketTable : public ::testing::TestWithParam<TableCase> {};

// The table is read a buffer of 4096 bytes at a time: a line may begin in
// one read and end in the next.
TEST_P(SocketTable, FindsTheLocalPortWhereverItsLineFalls)
{
    const TableCase &c = GetParam();
    std::string table = "  sl  local_address                         remote_address                        st "
                        "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n";
    int slot = 0;
    while (table.size() + udp6Line(slot, "0001", "0000").size() <= c.targetAt)
        table += udp6Line(slot++, "0001", "0000");
    // Blanks fill up to where the line is to begin; the line before ends
    // there.
    table.insert(table.size() - 1, c.targetAt - table.size(), ' ');
    table += udp6Line(slot++, c.localPort, c.remotePort);
    for (int more = 0; more < 30; ++more)
        table += udp6Line(slot++, "0001", "0000");
    TempDir dir;
    const std::string path = dir.write("udp6", table);
    EXPECT_EQ(tableHoldsPort(path.c_str(), 0x0ED1), c.holds);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SocketTable,
    ::testing::Values(TableCase{"InTheFirstRead", 1000, "0ED1", "0000", true},
                      TableCase{"StraddlingTwoReads", 4000, "0ED1", "0000", true},
                      TableCase{"BeginningTheSecondRead", 4096, "0ED1", "0000", true},
                      TableCase{"InALaterRead", 9000, "0ED1", "0000", true},
                      // The port as the remote end's is another socket's.
                      TableCase{"AsTheRemotePort", 4000, "0001", "0ED1", false},
                      TableCase{"AnotherPortEndingInIt", 4000, "10ED1", "0000", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SocketHolder, NoProcessHoldsAnInodeThatIsNoSocket)
{
    EXPECT_EQ(socketHolder(static_cast<ino_t>(-1)), -1);
}

}  // namespace
