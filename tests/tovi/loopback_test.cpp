// getConnectedSocket against a listener thread on loopback that greets each
// connection in one way: the result, the number of attempts, the retry pauses
// and that no descriptor is left behind.  Each case reads a properties
// directory of its own, so the cases need not run one at a time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <tovi/connect.h>

#include "support/daemon_setup.h"
#include "unique_fd.h"
#include "support/temp_dir.h"
#include "support/config_store_hooks.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

enum class Greet { NothingListens, Byte, Silent, Close };

// Accepts connections one at a time and greets each the same way; after the
// greeting it waits for the peer to hang up.
class Listener {
public:
    Listener(Greet greet, char byte) : greet_(greet), byte_(byte)
    {
        if (greet == Greet::NothingListens) {
            port_ = freeTcpPort();
            return;
        }
        fd_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd_.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd_.get(), 8) != 0 ||
            getsockname(fd_.get(), reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~Listener()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    int port() const { return port_; }
    int attempts() const { return attempts_; }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p{fd_.get(), POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            UniqueFd c(accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!c.valid())
                continue;
            ++attempts_;
            if (greet_ == Greet::Byte)
                (void)send(c.get(), &byte_, 1, MSG_NOSIGNAL);
            if (greet_ != Greet::Close)
                waitForHangUp(c.get());
        }
    }

    void waitForHangUp(int c) const
    {
        auto deadline = Clock::now() + 5s;
        while (!stop_ && Clock::now() < deadline) {
            pollfd p{c, POLLIN, 0};
            char buf[16];
            if (poll(&p, 1, 20) > 0 && recv(c, buf, sizeof buf, 0) <= 0)
                return;
        }
    }

    Greet greet_;
    char byte_;
    UniqueFd fd_;
    int port_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> attempts_{0};
    std::thread thread_;
};

struct ConnectCase {
    const char *name;
    Greet greet;
    char byte;
    int retries;
    int result;
    int attempts;
    std::chrono::milliseconds atLeast;  // one-second pauses between attempts
    std::chrono::milliseconds below;    // did not hang
};

void PrintTo(const ConnectCase &c, std::ostream *os) { *os << c.name; }

class GetConnectedSocket : public ::testing::TestWithParam<ConnectCase> {
protected:
    void SetUp() override
    {
        tovi::testing::resetConfigStore();
        // The greeting wait is the transaction timeout: one second here.
        props_.write("velkd.properties", "TransactionTimeout = 1\n");
        tovi::testing::setConfigPropertiesDir(props_.path().c_str());
    }
    void TearDown() override { tovi::testing::resetConfigStore(); }

    TempDir props_;
};

TEST_P(GetConnectedSocket, ResultAttemptsPausesAndDescriptors)
{
    const ConnectCase &c = GetParam();
    int before = openDescriptorCount();
    int fd = -2;
    int result = -1;
    int attempts = 0;
    Clock::duration took{};
    {
        Listener listener(c.greet, c.byte);
        ASSERT_GT(listener.port(), 0);
        auto start = Clock::now();
        result = getConnectedSocket(listener.port(), SOCK_STREAM, c.retries, &fd);
        took = Clock::now() - start;
        if (result == CONNECT_OK) {
            EXPECT_GE(fd, 0);
            char b;
            EXPECT_EQ(recv(fd, &b, 1, MSG_DONTWAIT), -1) << "the greeting was consumed and nothing more came";
            close(fd);
        } else {
            EXPECT_EQ(fd, -1);
        }
        attempts = listener.attempts();
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.below);
    EXPECT_EQ(openDescriptorCount(), before) << "no descriptor stays open";
}

INSTANTIATE_TEST_SUITE_P(
    Greetings, GetConnectedSocket,
    ::testing::Values(
        ConnectCase{"Accepted", Greet::Byte, '\x01', 0, CONNECT_OK, 1, 0ms, 900ms},
        ConnectCase{"AcceptedNoPauseDespiteRetries", Greet::Byte, '\x01', 3, CONNECT_OK, 1, 0ms, 900ms},
        ConnectCase{"RefusedThreeTimes", Greet::Byte, '\x00', 3, CONNECT_REFUSED, 3, 3000ms, 6000ms},
        ConnectCase{"RefusedOnceThenPause", Greet::Byte, '\x00', 1, CONNECT_REFUSED, 1, 1000ms, 3000ms},
        ConnectCase{"RefusedNoRetry", Greet::Byte, '\x00', 0, CONNECT_REFUSED, 1, 0ms, 900ms},
        ConnectCase{"NothingListening", Greet::NothingListens, 0, 0, CONNECT_FAILED, 0, 0ms, 900ms},
        ConnectCase{"NothingListeningRetried", Greet::NothingListens, 0, 2, CONNECT_FAILED, 0, 2000ms, 4000ms},
        ConnectCase{"SilentNotRetried", Greet::Silent, 0, 3, CONNECT_NO_GREETING, 1, 1000ms, 2500ms},
        ConnectCase{"OtherByteNotRetried", Greet::Byte, '\x02', 3, CONNECT_NO_GREETING, 1, 0ms, 900ms},
        ConnectCase{"ClosedWithoutGreeting", Greet::Close, 0, 3, CONNECT_NO_GREETING, 1, 0ms, 900ms}),
    [](const auto &info) { return info.param.name; });

}  // namespace

namespace {

// A port that does not fit 16 bits names no port at all: the call fails at
// once instead of connecting to whatever its low bits name.
TEST(GetConnectedSocketPorts, OutsideSixteenBitsFailAtOnce)
{
    for (int port : {-1, 65536, 65536 + 22, 70000}) {
        int before = openDescriptorCount();
        int fd = 12345;
        EXPECT_EQ(getConnectedSocket(port, SOCK_STREAM, 2, &fd), CONNECT_FAILED) << port;
        EXPECT_EQ(fd, -1) << port;
        EXPECT_EQ(openDescriptorCount(), before) << port;
    }
}

}  // namespace

namespace {

// socketPoll on descriptors in each state poll can report.  make returns the
// descriptor to poll and fills keep with any it must stay open with.
struct PollCase {
    const char *name;
    std::function<int(std::vector<int> &keep)> make;
    int timeoutMs;
    int result;
    int error;  // errno when result is -1
};

void PrintTo(const PollCase &c, std::ostream *os) { *os << c.name; }

class SocketPoll : public ::testing::TestWithParam<PollCase> {};

TEST_P(SocketPoll, ReadableTimedOutOrFailed)
{
    const PollCase &c = GetParam();
    std::vector<int> keep;
    int fd = c.make(keep);
    auto start = Clock::now();
    errno = 0;
    int result = socketPoll(fd, c.timeoutMs);
    int error = errno;
    auto took = Clock::now() - start;
    for (int k : keep)
        close(k);
    EXPECT_EQ(result, c.result);
    if (c.result == -1) {
        EXPECT_EQ(error, c.error) << std::strerror(error);
    }
    EXPECT_GE(took, std::chrono::milliseconds(c.result == 0 ? c.timeoutMs : 0));
    EXPECT_LT(took, std::chrono::milliseconds(c.timeoutMs + 500));
}

// A connected pair; the first end is polled.
int pairEnd(std::vector<int> &keep, const char *toSend, bool closePeer)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return -1;
    if (toSend != nullptr)
        (void)send(sv[1], toSend, std::strlen(toSend), MSG_NOSIGNAL);
    if (closePeer)
        close(sv[1]);
    else
        keep.push_back(sv[1]);
    keep.push_back(sv[0]);
    return sv[0];
}

// A UDP socket connected to a port nothing is bound to, after a datagram:
// the port-unreachable answer leaves an error and no data.
int refusedDatagramSocket(std::vector<int> &keep)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    keep.push_back(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(freeUdpPort()));
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || send(fd, "\x01", 1, 0) != 1)
        return -1;
    // The ICMP answer comes back on loopback at once; wait for it to land.
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 1000);
    return fd;
}

// A descriptor number that was open a moment ago and is not any more.
int closedDescriptor(std::vector<int> &)
{
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(fd);
    return fd;
}

INSTANTIATE_TEST_SUITE_P(
    States, SocketPoll,
    ::testing::Values(
        PollCase{"DataWaiting", [](std::vector<int> &k) { return pairEnd(k, "x", false); }, 1000, 1, 0},
        PollCase{"PeerClosedAfterData", [](std::vector<int> &k) { return pairEnd(k, "x", true); }, 1000, 1, 0},
        PollCase{"PeerClosed", [](std::vector<int> &k) { return pairEnd(k, nullptr, true); }, 1000, 1, 0},
        PollCase{"NothingCame", [](std::vector<int> &k) { return pairEnd(k, nullptr, false); }, 200, 0, 0},
        PollCase{"ErrorWithoutData", refusedDatagramSocket, 1000, -1, ECONNREFUSED},
        PollCase{"NotOpen", closedDescriptor, 1000, -1, EBADF},
        PollCase{"NotOpenWithoutLimit", closedDescriptor, -1, -1, EBADF}),
    [](const auto &info) { return info.param.name; });

}  // namespace
