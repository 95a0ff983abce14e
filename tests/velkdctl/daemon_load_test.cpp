// The reference daemon under load from velkd: 200 `velkd status` at once,
// then 1,000 requests in a row.  Every run must print its exact line and
// exit 0 within its bound: none goes unanswered, none hangs.  The daemon's
// descriptors and memory before and after are printed as figures only: they
// are the reference daemon's (and its JVM's), not velkd's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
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
using Clock = std::chrono::steady_clock;

namespace {

const char kDaemonClass[] = VELK_DAEMON_CLASS;
const int kBurst = 200;
const int kCycles = 1000;

struct Request {
    const char *word;
    const char *out;
};

const Request kRequests[] = {
    {"status", "Checking Tesmar status ... Running\n"},
    {"reload", "Reloading Tesmar ... OK\n"},
    {"change-detect", "Requesting a Tesmar change detection ... OK\n"},
};

extern "C" char **environ;

long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// VmRSS of a process in KiB, or -1.
long residentKib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

int descriptorCount(pid_t pid)
{
    int n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return ec ? -1 : n;
}

// The outcome of one velkd of a burst.
struct BurstRun {
    pid_t pid = -1;
    int fd = -1;  // standard output and error
    std::string out;
    int exitStatus = -1;
    bool ended = false;
};

// Starts count `velkd status` that wait behind one gate, opens the gate so
// that all of them go at once, and collects what each printed.  Whatever is
// still running at the deadline is killed by its PID.
std::vector<BurstRun> statusBurst(int count, std::chrono::seconds bound)
{
    std::vector<BurstRun> runs(static_cast<size_t>(count));
    int gate[2];
    if (pipe2(gate, O_CLOEXEC) != 0)
        return runs;
    for (BurstRun &run : runs) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            break;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, gate[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        // The shell waits for the gate to close, then becomes velkd.
        std::vector<std::string> args{"/bin/sh", "-c", "read gate; exec \"$0\" status", VELKD_BINARY};
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            run.pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        run.fd = out[0];
    }
    close(gate[0]);
    close(gate[1]);

    auto deadline = Clock::now() + bound;
    for (;;) {
        std::vector<pollfd> fds;
        for (const BurstRun &run : runs)
            if (run.fd >= 0)
                fds.push_back({run.fd, POLLIN, 0});
        if (fds.empty() || Clock::now() >= deadline)
            break;
        if (poll(fds.data(), fds.size(), 20) <= 0)
            continue;
        for (BurstRun &run : runs) {
            if (run.fd < 0)
                continue;
            pollfd p{run.fd, POLLIN, 0};
            if (poll(&p, 1, 0) != 1)
                continue;
            char buf[256];
            ssize_t n = read(run.fd, buf, sizeof buf);
            if (n > 0) {
                run.out.append(buf, static_cast<size_t>(n));
            } else {
                close(run.fd);
                run.fd = -1;
            }
        }
    }
    for (BurstRun &run : runs) {
        if (run.fd >= 0)
            close(run.fd);
        if (run.pid <= 0)
            continue;
        // The end of a run's output comes as it exits, a moment before its
        // exit status can be collected: give it until the deadline.
        int status = 0;
        pid_t w = waitpid(run.pid, &status, WNOHANG);
        while (w == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            w = waitpid(run.pid, &status, WNOHANG);
        }
        if (w == 0) {
            kill(run.pid, SIGKILL);
            waitpid(run.pid, &status, 0);
        } else {
            run.ended = w == run.pid && WIFEXITED(status);
        }
        run.exitStatus = run.ended ? WEXITSTATUS(status) : -1;
    }
    return runs;
}

#ifdef HAVE_REFERENCE_DAEMON
// The reference daemon, run by the test and killed by its PID at the end.
class ReferenceDaemon {
public:
    explicit ReferenceDaemon(const std::string &log)
    {
        std::vector<std::string> args{JAVA_EXECUTABLE, "-cp", VELKD_JAR, kDaemonClass, VELK_TEST_INSTALL_DIR,
                                      VELK_TEST_PROPERTIES_DIR};
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ReferenceDaemon()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ReferenceDaemon(const ReferenceDaemon &) = delete;
    ReferenceDaemon &operator=(const ReferenceDaemon &) = delete;

    pid_t pid() const { return pid_; }

    // A full collection, so that the heap the load left behind is garbage
    // and RSS shows what stays.  Without jcmd the measure is taken as it is.
    void collectGarbage() const
    {
        fs::path jcmd = fs::canonical(JAVA_EXECUTABLE).parent_path() / "jcmd";
        if (fs::exists(jcmd))
            runProcess({jcmd.string(), std::to_string(pid_), "GC.run"}, {.env = {}, .limit = 30s});
        std::this_thread::sleep_for(500ms);
    }

private:
    pid_t pid_ = -1;
};

struct Footprint {
    long rssKib;
    int fds;
};

// The descriptor count, once the last sessions have closed (a few seconds
// at most), and the resident size after a collection.
Footprint settledFootprint(const ReferenceDaemon &daemon, int expectedFds)
{
    auto deadline = Clock::now() + 5s;
    while (descriptorCount(daemon.pid()) > expectedFds && Clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    daemon.collectGarbage();
    return {residentKib(daemon.pid()), descriptorCount(daemon.pid())};
}
#endif

TEST(DaemonLoad, EveryRequestAnsweredNoneHung)
{
    if (!kOwnsDirs)
        GTEST_SKIP() << kOwnsDirsSkip;
#ifndef HAVE_REFERENCE_DAEMON
    GTEST_SKIP() << "no JDK: the reference daemon was not built";
#else
    PropertiesFiles props(daemonProperties(freeUdpPort(), 10));
    TempDir logs;
    ReferenceDaemon daemon(logs.path() + "/daemon.log");
    ASSERT_GT(daemon.pid(), 0);

    auto up = Clock::now();
    ProcessResult r;
    do {
        r = runVelkd({"status"}, {.env = {}, .limit = 15s});
        if (r.exitStatus != 0)
            std::this_thread::sleep_for(100ms);
    } while (r.exitStatus != 0 && Clock::now() - up < 20s);
    ASSERT_EQ(r.out, kRequests[0].out) << "the daemon did not come up\n" << std::ifstream(logs.path() + "/daemon.log").rdbuf();

    // Warm up: the daemon's session threads exist and its code paths are
    // compiled before the first measure.
    for (int i = 0; i < 60; ++i) {
        const Request &q = kRequests[i % 3];
        ProcessResult w = runVelkd({q.word}, {.env = {}, .limit = 15s});
        ASSERT_EQ(w.out, q.out) << "warm-up " << i;
    }
    // Figures for the reader, not checks: the JVM keeps heap it grew into
    // and opens descriptors of its own now and then.
    Footprint before = settledFootprint(daemon, descriptorCount(daemon.pid()));

    auto burstStart = Clock::now();
    std::vector<BurstRun> burst = statusBurst(kBurst, 30s);
    long burstMs = msSince(burstStart);
    int burstFailures = 0;
    for (size_t i = 0; i < burst.size(); ++i) {
        const BurstRun &run = burst[i];
        bool good = run.ended && run.exitStatus == 0 && run.out == kRequests[0].out;
        if (!good && ++burstFailures <= 5)
            ADD_FAILURE() << "burst run " << i << ": exit " << run.exitStatus << ", printed '" << run.out << "'";
    }
    EXPECT_EQ(burstFailures, 0) << "of " << kBurst << " at once";

    auto cyclesStart = Clock::now();
    int cycleFailures = 0;
    long slowestMs = 0;
    for (int i = 0; i < kCycles && Clock::now() - cyclesStart < 120s; ++i) {
        const Request &q = kRequests[i % 3];
        ProcessResult c = runVelkd({q.word}, {.env = {}, .limit = 15s});
        slowestMs = std::max<long>(slowestMs, c.elapsed.count());
        bool good = !c.timedOut && c.exitStatus == 0 && c.out == q.out && c.err.empty();
        if (!good && ++cycleFailures <= 5)
            ADD_FAILURE() << "cycle " << i << " (" << q.word << "): exit " << c.exitStatus << ", printed '" << c.out
                          << "'" << (c.timedOut ? ", hung" : "");
    }
    long cyclesMs = msSince(cyclesStart);
    EXPECT_EQ(cycleFailures, 0) << "of " << kCycles << " in a row";
    EXPECT_LT(cyclesMs, 120000) << "the cycles did not all run";

    Footprint after = settledFootprint(daemon, before.fds);
    std::cout << "burst of " << kBurst << ": " << burstMs << " ms; " << kCycles << " cycles: " << cyclesMs
              << " ms (slowest " << slowestMs << " ms)\n"
              << "daemon RSS " << before.rssKib << " KiB -> " << after.rssKib << " KiB, descriptors " << before.fds
              << " -> " << after.fds << "\n";
    ::testing::Test::RecordProperty("burst_ms", std::to_string(burstMs));
    ::testing::Test::RecordProperty("cycles_ms", std::to_string(cyclesMs));
    ::testing::Test::RecordProperty("rss_kib_before", std::to_string(before.rssKib));
    ::testing::Test::RecordProperty("rss_kib_after", std::to_string(after.rssKib));
    ::testing::Test::RecordProperty("fds_before", std::to_string(before.fds));
    ::testing::Test::RecordProperty("fds_after", std::to_string(after.fds));
#endif
}

}  // namespace
