// The built velkd launching the daemon: the reference daemon through a real
// java, and launches that fail (a java that dies at once, no java at all).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "support/daemon_setup.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

#if defined(VELKD_JAR) && defined(JAVA_EXECUTABLE)
#define HAVE_REFERENCE_DAEMON 1
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char kDaemonClass[] = VELK_DAEMON_CLASS;

// The words after "java" on the daemon's documented command line.
std::vector<std::string> daemonArguments()
{
    const std::string inst = VELK_TEST_INSTALL_DIR;
    return {"-Djava.library.path=" VELK_TEST_LIBRARY_DIR, "-cp",
            inst + "/velkd.jar:" + inst + "/db.jar:" + inst + "/ldapjdk.jar:" + inst + "/spi.jar",
            kDaemonClass, inst, VELK_TEST_PROPERTIES_DIR};
}

// The processes whose command line names the daemon class and this build's
// properties directory.
std::vector<pid_t> daemonProcesses()
{
    return processesWhere([](const std::vector<std::string> &words) {
        return std::find(words.begin(), words.end(), kDaemonClass) != words.end() &&
               std::find(words.begin(), words.end(), VELK_TEST_PROPERTIES_DIR) != words.end();
    });
}

std::string environmentValue(pid_t pid, const std::string &name)
{
    for (const std::string &entry : nulSeparated(readText("/proc/" + std::to_string(pid) + "/environ")))
        if (entry.rfind(name + "=", 0) == 0)
            return entry.substr(name.size() + 1);
    return "<unset>";
}

// Waits, a few seconds at most, for a child to end; its exit status, or
// nullopt when it is still there.
std::optional<int> reap(pid_t pid, std::chrono::seconds bound)
{
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        int status = 0;
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (w < 0)
            return -1;  // not our child: the test learns nothing more
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

// Reads the greeting and the token path the daemon names on a new admin
// connection, then hangs up.
std::string askTokenPath(int daemonPort)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(daemonPort));
    timeval tv{2, 0};
    int u = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    setsockopt(u, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char reply[16] = {};
    ssize_t n = -1;
    if (connect(u, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && send(u, "\x01", 1, 0) == 1)
        n = recv(u, reply, sizeof reply - 1, 0);
    close(u);
    if (n < 2)
        return {};
    a.sin_port = htons(static_cast<uint16_t>(std::atoi(reply)));
    int t = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    setsockopt(t, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    if (connect(t, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        char c;
        while (got.size() < 2048 && recv(t, &c, 1, 0) == 1 && (got.empty() || c != '\0'))
            got += c;
    }
    close(t);
    return got.size() > 1 && got[0] == '\x01' ? got.substr(1) : std::string();
}

// The reference daemon launched by velkd through a real java; every java
// this test has seen is killed by its PID at the end.
struct JavaSetup {
    const char *name;
    bool javaHomeSet;  // else java comes from PATH
};

void PrintTo(const JavaSetup &s, std::ostream *os) { *os << s.name; }

// Every daemon of this build that the test has seen, or that runs when it
// goes, is killed by its PID and collected when the fixture goes, whatever
// the test's assertions made of the run.
class StartedDaemons {
public:
    StartedDaemons() = default;
    StartedDaemons(const StartedDaemons &) = delete;
    StartedDaemons &operator=(const StartedDaemons &) = delete;
    ~StartedDaemons()
    {
        note();
        for (pid_t pid : seen_) {
            kill(pid, SIGKILL);
            reap(pid, 5s);
        }
    }

    void note()
    {
        for (pid_t pid : daemonProcesses())
            if (std::find(seen_.begin(), seen_.end(), pid) == seen_.end())
                seen_.push_back(pid);
    }

private:
    std::vector<pid_t> seen_;
};

class RealDaemon : public ::testing::TestWithParam<JavaSetup> {
protected:
    void SetUp() override
    {
        if (!kOwnsDirs)
            GTEST_SKIP() << kOwnsDirsSkip;
#ifndef HAVE_REFERENCE_DAEMON
        GTEST_SKIP() << "no JDK: the reference daemon was not built";
#else
        fs::create_directories(VELK_TEST_INSTALL_DIR);
        fs::copy_file(VELKD_JAR, std::string(VELK_TEST_INSTALL_DIR) + "/velkd.jar",
                      fs::copy_options::overwrite_existing);
        // The daemon outlives velkd; as its subreaper the test can wait for it.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        javaBin_ = fs::canonical(JAVA_EXECUTABLE).parent_path();
        daemonPort_ = freeUdpPort();
        // os.properties is read last and wins, for velkd and daemon alike.
        props_.emplace(daemonProperties(freeUdpPort(), 2), "DaemonPort = " + std::to_string(daemonPort_) + "\n");
#endif
    }

    ProcessResult velkd(const std::string &word)
    {
        ProcessOptions o;
        o.limit = 45s;
        if (GetParam().javaHomeSet) {
            o.env["JAVA_HOME"] = javaBin_.parent_path().string();
            o.env["PATH"] = "/nonexistent";
        } else {
            o.env["JAVA_HOME"] = std::nullopt;
            o.env["PATH"] = javaBin_.string() + ":/usr/bin:/bin";
        }
        ProcessResult r = runVelkd({word}, o);
        started_.note();
        return r;
    }

    fs::path javaBin_;
    int daemonPort_ = -1;
    std::optional<PropertiesFiles> props_;
    StartedDaemons started_;
};

TEST_P(RealDaemon, StartServeAndStop)
{
    ASSERT_TRUE(daemonProcesses().empty()) << "a daemon of this build is running already";

    ProcessResult start = velkd("svcStart");
    EXPECT_EQ(start.out, "Starting Tesmar ... OK\n");
    EXPECT_EQ(start.err, "");
    ASSERT_EQ(start.exitStatus, 0);
    std::vector<pid_t> daemons = daemonProcesses();
    ASSERT_EQ(daemons.size(), 1u);
    pid_t java = daemons.front();

    std::vector<std::string> expected{"java"};
    for (const std::string &word : daemonArguments())
        expected.push_back(word);
    EXPECT_EQ(nulSeparated(readText("/proc/" + std::to_string(java) + "/cmdline")), expected);
    if (GetParam().javaHomeSet) {
        EXPECT_EQ(environmentValue(java, "PATH"), javaBin_.string() + ":/nonexistent");
    }

    std::string tokenPath = askTokenPath(daemonPort_);
    struct stat st{};
    ASSERT_EQ(stat(tokenPath.c_str(), &st), 0) << "token file '" << tokenPath << "'";
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string firstLine = readText(tokenPath).substr(0, readText(tokenPath).find('\n'));
    EXPECT_GE(firstLine.size(), 20u);

    struct Exchange {
        const char *word;
        const char *out;
    };
    for (const Exchange &x : {Exchange{"status", "Checking Tesmar status ... Running\n"},
                              Exchange{"reload", "Reloading Tesmar ... OK\n"},
                              Exchange{"change-detect", "Requesting a Tesmar change detection ... OK\n"},
                              Exchange{"svcStart", "Starting Tesmar ... OK\n"}}) {
        ProcessResult r = velkd(x.word);
        EXPECT_EQ(r.out, x.out) << x.word;
        EXPECT_EQ(r.err, "") << x.word;
        EXPECT_EQ(r.exitStatus, 0) << x.word;
        EXPECT_LT(r.elapsed, 5s) << x.word;
    }
    EXPECT_EQ(daemonProcesses(), std::vector<pid_t>{java}) << "svcStart with the daemon running launches nothing";

    ProcessResult stop = velkd("svcStop");
    EXPECT_EQ(stop.out, "Stopping Tesmar ... OK\n");
    EXPECT_EQ(stop.exitStatus, 0);
    EXPECT_EQ(reap(java, 10s), std::optional<int>(0)) << "the daemon ends with status 0 on the stop request";
    EXPECT_FALSE(fs::exists(tokenPath)) << "the token file goes with the daemon";

    ProcessResult after = velkd("status");
    EXPECT_EQ(after.out, "Checking Tesmar status ... Not running\n");
    EXPECT_EQ(after.exitStatus, 3);
}

INSTANTIATE_TEST_SUITE_P(Java, RealDaemon,
                         ::testing::Values(JavaSetup{"FromJavaHome", true}, JavaSetup{"FromPath", false}),
                         [](const auto &info) { return info.param.name; });

#ifdef HAVE_REFERENCE_DAEMON
// The reference daemon on its own: a daemon port that is taken ends it at
// once, with a non-zero status and nothing on standard output.
TEST(ReferenceDaemon, ExitsWhenItsDaemonPortIsTaken)
{
    TempDir props;
    int taken = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr *>(&a), &len), 0);
    props.write("velkd.properties", "DaemonPort = " + std::to_string(ntohs(a.sin_port)) + "\n");

    ProcessOptions o;
    o.limit = 20s;
    ProcessResult r = runProcess({JAVA_EXECUTABLE, "-cp", VELKD_JAR, kDaemonClass, props.path(), props.path()}, o);
    close(taken);
    EXPECT_FALSE(r.timedOut);
    EXPECT_NE(r.exitStatus, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
}
#endif

// Launches that fail.  The fake java records its arguments, its search
// path and its file-creation mask, then exits 1.
struct LaunchCase {
    const char *name;
    bool fakeJavaHome;
    std::optional<std::string> path;
    int exitStatus;
    bool spawned;
    std::string err;  // velkd's standard error
    // The properties' DaemonPort; a free UDP port unless given.
    std::optional<std::string> daemonPort = std::nullopt;
};

void PrintTo(const LaunchCase &c, std::ostream *os) { *os << c.name; }

const char kJavaDied[] = "velkd: java exited with status 1 before the daemon answered\n";

class LaunchFailures : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchFailures, PrintFailedAndExitWithoutWaiting)
{
    if (!kOwnsDirs)
        GTEST_SKIP() << kOwnsDirsSkip;
    const LaunchCase &c = GetParam();
    TempDir home;
    fs::create_directory(home.path() + "/bin");
    std::string java = home.write("bin/java",
                                  "#!/bin/sh\n"
                                  "printf '%s\\n' \"$@\" > " + home.path() + "/args\n"
                                  "printf '%s\\n' \"$PATH\" > " + home.path() + "/path\n"
                                  "umask > " + home.path() + "/umask\n"
                                  "exit 1\n");
    fs::permissions(java, fs::perms::owner_all);
    PropertiesFiles props(c.daemonPort ? "DaemonPort = " + *c.daemonPort + "\nTransactionTimeout = 1\n"
                                       : daemonProperties(freeUdpPort(), 1));

    ProcessOptions o;
    o.limit = 45s;
    o.env["JAVA_HOME"] = c.fakeJavaHome ? std::optional<std::string>(home.path()) : std::nullopt;
    o.env["PATH"] = c.path;
    mode_t old = umask(077);
    ProcessResult r = runVelkd({"svcStart"}, o);
    umask(old);

    EXPECT_EQ(r.out, "Starting Tesmar ... Failed\n");
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    EXPECT_EQ(r.err, c.err);
    EXPECT_LT(r.elapsed, 5s) << "a java that is gone is not waited for";
    if (!c.spawned) {
        EXPECT_FALSE(fs::exists(home.path() + "/args"));
        return;
    }
    std::string args;
    for (const std::string &word : daemonArguments())
        args += word + "\n";
    EXPECT_EQ(readText(home.path() + "/args"), args);
    std::string binDir = home.path() + "/bin";
    EXPECT_EQ(readText(home.path() + "/path"), (c.path ? binDir + ":" + *c.path : binDir) + "\n");
    EXPECT_EQ(readText(home.path() + "/umask"), "0022\n");
}

INSTANTIATE_TEST_SUITE_P(
    Java, LaunchFailures,
    ::testing::Values(LaunchCase{.name = "DiesAtOnce", .fakeJavaHome = true, .path = "/usr/bin:/bin", .exitStatus = 3,
                                 .spawned = true, .err = kJavaDied},
                      LaunchCase{.name = "DiesAtOnceWithoutPath", .fakeJavaHome = true, .path = std::nullopt,
                                 .exitStatus = 3, .spawned = true, .err = kJavaDied},
                      // A DaemonPort that names no port leaves nothing to
                      // ask: the daemon counts as down, and java is launched.
                      LaunchCase{.name = "DaemonPortAboveThePorts", .fakeJavaHome = true, .path = "/usr/bin:/bin",
                                 .exitStatus = 3, .spawned = true, .err = kJavaDied, .daemonPort = "70000"},
                      LaunchCase{.name = "NegativeDaemonPort", .fakeJavaHome = true, .path = "/usr/bin:/bin",
                                 .exitStatus = 3, .spawned = true, .err = kJavaDied, .daemonPort = "-5"},
                      LaunchCase{.name = "CannotBeSpawned", .fakeJavaHome = false, .path = "/nonexistent",
                                 .exitStatus = 1, .spawned = false,
                                 .err = "velkd: no java found in the absolute directories of PATH (PATH=/nonexistent)\n"}),
    [](const auto &info) { return info.param.name; });

}  // namespace
