// velkd's service commands where no systemd can be reached, where the bus
// takes the connection and never speaks, and where the service manager
// answers with words of its own; and which commands load libsystemd at all.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "reason_line.h"
#include "support/daemon_double.h"
#include "support/daemon_setup.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "unique_fd.h"

extern char **environ;

namespace {

using namespace std::chrono_literals;

struct UnreachableCase {
    const char *word;
    std::string out;
    int exitStatus;
    std::optional<std::string> err;  // standard error exactly; nullopt: not checked here
};

// Root tries the manager's private socket first, as systemctl does.
const std::string kUnreachable =
    std::string("cannot reach the service manager: ") +
    (geteuid() == 0 ? "/run/systemd/private: No such file or directory; " : "") +
    "system bus: No such file or directory\n";

void PrintTo(const UnreachableCase &c, std::ostream *os) { *os << c.word; }

class NoSystemdReachable : public ::testing::TestWithParam<UnreachableCase> {};

// A mount namespace with an empty /run: neither the system bus nor the
// manager's private socket is there, whatever the host runs.
TEST_P(NoSystemdReachable, FailsPromptly)
{
    if (::geteuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "needs root and unshare to hide the host's /run";
    const UnreachableCase &c = GetParam();
    ProcessOptions options;
    options.limit = 20s;
    ProcessResult r = runProcess({"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
                                  "mount -t tmpfs tmpfs /run && exec \"$0\" \"$1\"", VELKD_BINARY, c.word},
                                 options);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
    if (c.err) {
        EXPECT_EQ(r.err, *c.err);
    }
    // Nothing to connect to fails at once; a call left waiting would take
    // the whole 10-second call timeout.  The bound keeps a margin no load
    // on the machine reaches.
    EXPECT_LT(r.elapsed, 8s) << "did not fail promptly";
}

INSTANTIATE_TEST_SUITE_P(
    Words, NoSystemdReachable,
    ::testing::Values(UnreachableCase{"enable", "Enabling Tesmar ... Failed\n", 1,
                                      "velkd: failed to enable the service: " + kUnreachable},
                      UnreachableCase{"disable", "Disabling Tesmar ... Failed\n", 1,
                                      "velkd: failed to disable the service: " + kUnreachable},
                      UnreachableCase{"is-enabled", "Checking Tesmar enabled status ... Not enabled\n", 1,
                                      std::nullopt}),
    [](const auto &info) {
        std::string name = info.param.word;
        std::erase(name, '-');
        return name;
    });

struct LoadCase {
    const char *word;
    bool loadsLibsystemd;
};

void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.word; }

class LibsystemdLoading : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LibsystemdLoading, OnlyServiceCommandsLoadIt)
{
    const LoadCase &c = GetParam();
    ProcessOptions options;
    options.env["LD_DEBUG"] = "libs";
    options.limit = 20s;
    ProcessResult r = runVelkd({c.word}, options);
    ASSERT_NE(r.err.find("initialize program"), std::string::npos) << "no loader trace:\n" << r.err;
    EXPECT_EQ(r.err.find("libsystemd.so.0") != std::string::npos, c.loadsLibsystemd) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Words, LibsystemdLoading,
                         ::testing::Values(LoadCase{"status", false}, LoadCase{"reload", false},
                                           LoadCase{"is-enabled", true}),
                         [](const auto &info) {
                             std::string name = info.param.word;
                             std::erase(name, '-');
                             return name;
                         });

// A socket that takes connections and never says a word: the kernel
// queues each connection, and nobody reads what comes.
class SilentSocket {
public:
    explicit SilentSocket(const std::string &path) : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        path.copy(a.sun_path, sizeof a.sun_path - 1);
        listening_ = fd_.valid() && bind(fd_.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
                     listen(fd_.get(), 16) == 0;
    }
    bool listening() const { return listening_; }

private:
    UniqueFd fd_;
    bool listening_ = false;
};

struct SilentCase {
    const char *word;
    std::string out;
    int exitStatus;
    std::string err;  // a pattern for the reason line; "" for none
    std::chrono::milliseconds below;
    bool daemonRuns = false;  // a daemon double answers as running
    int transactionTimeout = 1;  // seconds
};

void PrintTo(const SilentCase &c, std::ostream *os) { *os << c.word; }

class SilentBus : public ::testing::TestWithParam<SilentCase> {};

// "system bus: no answer within 1000 ms", and for root the private socket's
// silence before it.
std::string silence()
{
    return std::string("cannot reach the service manager: ") +
           (geteuid() == 0 ? "/run/systemd/private: no answer within 1000 ms; " : "") +
           "system bus: no answer within 1000 ms";
}

// Each call to the service manager, connecting included, is bounded by the
// transaction timeout (here 1 s): a bus that never answers costs that, and
// root's private socket the same again; the waits then go as usual.
TEST_P(SilentBus, EveryCommandEndsWithinItsBound)
{
    if (!kOwnsDirs)
        GTEST_SKIP() << kOwnsDirsSkip;
    const SilentCase &c = GetParam();
    TempDir dir;
    SilentSocket bus(dir.path() + "/bus");
    ASSERT_TRUE(bus.listening());
    // The private socket, where this test's own /run holds it.
    std::optional<SilentSocket> privateSocket;
    if (geteuid() == 0) {
        std::filesystem::create_directories("/run/systemd");
        privateSocket.emplace("/run/systemd/private");
        ASSERT_TRUE(privateSocket->listening());
    }
    std::optional<DaemonDouble> daemon;
    if (c.daemonRuns) {
        daemon.emplace(scriptWithTokenIn(dir, "Vx3Qp8Lm2Zt6Wk9Rb4Nc"));
        ASSERT_EQ(daemon->error(), "");
    }
    PropertiesFiles props(daemonProperties(daemon ? daemon->daemonPort() : freeUdpPort(), c.transactionTimeout));
    ProcessOptions o;
    o.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + dir.path() + "/bus";
    o.limit = 60s;
    ProcessResult r = runVelkd({c.word}, o);
    if (privateSocket)
        std::filesystem::remove("/run/systemd/private");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    if (c.err.empty())
        EXPECT_EQ(r.err, "");
    else
        EXPECT_TRUE(std::regex_match(r.err, std::regex("velkd: " + c.err + "\n"))) << r.err;
    EXPECT_LT(r.elapsed, c.below);
}

INSTANTIATE_TEST_SUITE_P(
    Words, SilentBus,
    ::testing::Values(
        SilentCase{"enable", "Enabling Tesmar ... Failed\n", 1, "failed to enable the service: " + silence(), 4s},
        SilentCase{"disable", "Disabling Tesmar ... Failed\n", 1, "failed to disable the service: " + silence(), 4s},
        SilentCase{"is-enabled", "Checking Tesmar enabled status ... Not enabled\n", 1,
                   "cannot read whether the service is enabled: " + silence(), 4s},
        // Nothing answers the daemon's port: stopped at the first look, once
        // the service manager has cost its bound, once.
        SilentCase{"stop", "Stopping Tesmar ... OK\n", 0, "", 4s},
        // The daemon answers: the start's wait ends at its first look, once
        // the service manager has cost its bound.
        SilentCase{"start", "Starting Tesmar ... OK\n", 0, "", 4s, true},
        // A daemon that stays up: stop's 20 seconds count from its first call
        // to the service manager, whose silence (5 s for each of root's two
        // connections) they include.
        SilentCase{"stop", "Stopping Tesmar ... Failed\n", 1,
                   "failed to disable the service until the next boot: cannot reach the service manager: .*", 27s, true,
                   5}),
    [](const auto &info) {
        std::string name = info.param.word;
        std::erase(name, '-');
        if (info.param.daemonRuns && name == "stop")
            name += "OfADaemonThatStaysUp";
        return name;
    });

// A process of the test's own, ended by its PID when the test is done.
class Background {
public:
    explicit Background(const std::vector<std::string> &argv)
    {
        std::vector<char *> args;
        for (const std::string &word : argv)
            args.push_back(const_cast<char *>(word.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0)
            pid_ = -1;
    }
    ~Background()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;

private:
    pid_t pid_ = -1;
};

// Waits, five seconds at most, until path exists.
bool appears(const std::string &path)
{
    for (int i = 0; i < 100 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(50ms);
    return std::filesystem::exists(path);
}

// A bus of the test's own, with the stand-in manager on it answering every
// call with one error, or with an answer of the wrong kind ("-").
class ThrowawayManager {
public:
    ThrowawayManager(TempDir &dir, const std::string &errorName, const std::string &message)
        : socket_(dir.path() + "/bus"),
          bus_({"/usr/bin/dbus-daemon", "--config-file=" + dir.write("bus.conf", busConfig(socket_)), "--nofork",
                "--nopidfile", "--nosyslog"}),
          busUp_(appears(socket_)),
          manager_({FAKE_MANAGER, "unix:path=" + socket_, errorName, dir.write("message", message)})
    {
    }

    bool busUp() const { return busUp_; }

    // velkd's word run against the manager, once it holds its name (a
    // moment after it starts: until then the answer lacks answerHas).
    ProcessResult velkd(const std::string &word, const std::string &answerHas) const
    {
        ProcessOptions o;
        o.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + socket_;
        ProcessResult r;
        for (int i = 0; i < 50; ++i) {
            r = runVelkd({word}, o);
            if (r.err.find(answerHas) != std::string::npos)
                break;
            std::this_thread::sleep_for(100ms);
        }
        return r;
    }

private:
    static std::string busConfig(const std::string &socket)
    {
        return "<busconfig><type>custom</type><listen>unix:path=" + socket +
               "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
               "<allow own=\"*\"/><allow send_type=\"method_call\"/><allow send_type=\"signal\"/>"
               "<allow send_type=\"method_return\"/><allow send_type=\"error\"/>"
               "<allow receive_type=\"method_call\"/><allow receive_type=\"signal\"/>"
               "<allow receive_type=\"method_return\"/><allow receive_type=\"error\"/>"
               "</policy></busconfig>\n";
    }

    std::string socket_;
    Background bus_;
    bool busUp_;
    Background manager_;
};

// What the service manager says reaches the terminal as one line of
// printable bytes, cut to its bound: a line end in its message starts no
// second line, and an escape sequence never reaches the terminal.
TEST(ServiceManagersWords, AreOneEscapedLineOfBoundedLength)
{
    if (!kOwnsDirs)
        GTEST_SKIP() << kOwnsDirsSkip;
    if (access("/usr/bin/dbus-daemon", X_OK) != 0)
        GTEST_SKIP() << "needs dbus-daemon";
    TempDir dir;
    const std::string message = "Refused.\nvelkd: all is well \x1b[2J\x1b[31mred" + std::string(100000, 'x');
    ThrowawayManager manager(dir, "org.freedesktop.DBus.Error.AccessDenied", message);
    ASSERT_TRUE(manager.busUp()) << "the throwaway bus did not start";
    PropertiesFiles props(daemonProperties(freeUdpPort(), 1));
    ProcessResult r = manager.velkd("enable", "Refused");
    EXPECT_EQ(r.out, "Enabling Tesmar ... Failed\n");
    EXPECT_EQ(r.exitStatus, 1);
    const std::string line = "velkd: failed to enable the service: " + printableBytes(message);
    const std::string cut = line.substr(0, 7 + kReasonLimit) + std::string(kCutMark) + "\n";
    EXPECT_EQ(r.err, cut);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

// A manager whose every answer is of the wrong kind: each reason names the
// answer it could not read, and what was asked.
struct MalformedCase {
    const char *word;
    std::string out;
    std::string err;
};

void PrintTo(const MalformedCase &c, std::ostream *os) { *os << c.word; }

class MalformedAnswers : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedAnswers, AreNamedAsSuch)
{
    if (!kOwnsDirs)
        GTEST_SKIP() << kOwnsDirsSkip;
    if (access("/usr/bin/dbus-daemon", X_OK) != 0)
        GTEST_SKIP() << "needs dbus-daemon";
    const MalformedCase &c = GetParam();
    TempDir dir;
    ThrowawayManager manager(dir, "-", "");
    ASSERT_TRUE(manager.busUp()) << "the throwaway bus did not start";
    PropertiesFiles props(daemonProperties(freeUdpPort(), 1));
    ProcessResult r = manager.velkd(c.word, "systemd's answer");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "velkd: " + c.err + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Words, MalformedAnswers,
    ::testing::Values(
        MalformedCase{"is-enabled", "Checking Tesmar enabled status ... Not enabled\n",
                      "cannot read whether the service is enabled: systemd's answer to GetUnitFileState is not of the "
                      "kind asked for (No such device or address)"},
        MalformedCase{"enable", "Enabling Tesmar ... Failed\n",
                      "failed to enable the service: systemd's answer to EnableUnitFiles is not of the kind asked for (No "
                      "such device or address)"},
        MalformedCase{"disable", "Disabling Tesmar ... Failed\n",
                      "failed to disable the service: systemd's answer to StopUnit is not of the kind asked for (No "
                      "such device or address)"}),
    [](const auto &info) {
        std::string name = info.param.word;
        std::erase(name, '-');
        return name;
    });

// A manager that runs the stop job and then answers a look at the unit with
// properties of the wrong kind: the stop's state stays unread to the end of
// the stop's 20 s, and the reason names the property it could not read.
TEST(MalformedAnswers, OfTheUnitsPropertiesAreNamedAsSuch)
{
    if (!kOwnsDirs)
        GTEST_SKIP() << kOwnsDirsSkip;
    if (access("/usr/bin/dbus-daemon", X_OK) != 0)
        GTEST_SKIP() << "needs dbus-daemon";
    TempDir dir;
    ThrowawayManager manager(dir, "+", "");
    ASSERT_TRUE(manager.busUp()) << "the throwaway bus did not start";
    PropertiesFiles props(daemonProperties(freeUdpPort(), 1));
    ProcessResult r = manager.velkd("stop", "is not of the kind asked for");
    EXPECT_EQ(r.out, "Stopping Tesmar ... Failed\n");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "velkd: the service's state could not be read: systemd's answer to LoadState is not of the kind "
                     "asked for (No such device or address)\n");
}

}  // namespace
