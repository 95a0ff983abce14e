// The reference daemon under load from velkd: a burst of `velkd status` at
// once (200 by default), then requests in a row (1,000), with the time each
// took.  Every run must print its exact line and exit 0 within its bound:
// a run that goes unanswered or hangs fails the benchmark (exit 1).  The
// daemon's descriptors and memory before and after are figures only: they
// are the reference daemon's (and its JVM's), not velkd's.  bench/run.sh
// runs it, with the properties directory of its build naming the daemon's
// port and no daemon running there:
//
//   daemon_load VELKD [BURST] [CYCLES]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const char kDaemonClass[] = VELK_DAEMON_CLASS;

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
std::vector<BurstRun> statusBurst(const std::string &velkd, int count, std::chrono::seconds bound)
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
        std::vector<std::string> args{"/bin/sh", "-c", "read gate; exec \"$0\" status", velkd};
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

// The reference daemon, run by the benchmark and killed by its PID at the end.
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

ProcessResult velkdRun(const std::string &velkd, const char *word)
{
    return runProcess({velkd, word}, {.env = {}, .limit = 15s});
}

// Reports a wrong run, the first five of a kind in full.
class Failures {
public:
    explicit Failures(const char *what) : what_(what) {}
    void add(const std::string &detail)
    {
        if (++count_ <= 5)
            std::cerr << "daemon_load: " << what_ << " " << detail << "\n";
    }
    int count() const { return count_; }

private:
    const char *what_;
    int count_ = 0;
};

int load(const std::string &velkd, int burstSize, int cycles)
{
    TempDir logs;
    const std::string log = logs.path() + "/daemon.log";
    ReferenceDaemon daemon(log);
    if (daemon.pid() <= 0) {
        std::cerr << "daemon_load: cannot run " JAVA_EXECUTABLE "\n";
        return 1;
    }

    auto up = Clock::now();
    ProcessResult r;
    do {
        r = velkdRun(velkd, "status");
        if (r.exitStatus != 0)
            std::this_thread::sleep_for(100ms);
    } while (r.exitStatus != 0 && Clock::now() - up < 20s);
    if (r.out != kRequests[0].out) {
        std::cerr << "daemon_load: the daemon did not come up\n" << std::ifstream(log).rdbuf();
        return 1;
    }

    // Warm up: the daemon's session threads exist and its code paths are
    // compiled before the first measure.
    for (int i = 0; i < 60; ++i) {
        const Request &q = kRequests[i % 3];
        ProcessResult w = velkdRun(velkd, q.word);
        if (w.out != q.out) {
            std::cerr << "daemon_load: warm-up " << i << " (" << q.word << ") printed '" << w.out << "'\n";
            return 1;
        }
    }
    // The JVM keeps heap it grew into and opens descriptors of its own now
    // and then: figures for the reader, not checks.
    Footprint before = settledFootprint(daemon, descriptorCount(daemon.pid()));

    auto burstStart = Clock::now();
    std::vector<BurstRun> burst = statusBurst(velkd, burstSize, 30s);
    long burstMs = msSince(burstStart);
    Failures burstFailures("burst run");
    for (size_t i = 0; i < burst.size(); ++i) {
        const BurstRun &run = burst[i];
        if (!run.ended || run.exitStatus != 0 || run.out != kRequests[0].out)
            burstFailures.add(std::to_string(i) + ": exit " + std::to_string(run.exitStatus) + ", printed '" +
                              run.out + "'");
    }

    auto cyclesStart = Clock::now();
    Failures cycleFailures("cycle");
    long slowestMs = 0;
    int ran = 0;
    for (; ran < cycles && Clock::now() - cyclesStart < 120s; ++ran) {
        const Request &q = kRequests[ran % 3];
        ProcessResult c = velkdRun(velkd, q.word);
        slowestMs = std::max<long>(slowestMs, c.elapsed.count());
        if (c.timedOut || c.exitStatus != 0 || c.out != q.out || !c.err.empty())
            cycleFailures.add(std::to_string(ran) + " (" + q.word + "): exit " + std::to_string(c.exitStatus) +
                              ", printed '" + c.out + "'" + (c.timedOut ? ", hung" : ""));
    }
    long cyclesMs = msSince(cyclesStart);

    Footprint after = settledFootprint(daemon, before.fds);
    std::cout << "reference daemon under load: a burst of " << burstSize << " velkd status at once in " << burstMs
              << " ms; " << ran << " requests in a row in " << cyclesMs << " ms (slowest " << slowestMs << " ms)\n"
              << "  the daemon's RSS " << before.rssKib << " KiB -> " << after.rssKib << " KiB, descriptors "
              << before.fds << " -> " << after.fds << "\n";
    bool good = burstFailures.count() == 0 && cycleFailures.count() == 0 && ran == cycles;
    if (burstFailures.count() != 0)
        std::cerr << "daemon_load: " << burstFailures.count() << " of the " << burstSize << " at once went wrong\n";
    if (cycleFailures.count() != 0)
        std::cerr << "daemon_load: " << cycleFailures.count() << " of the " << ran << " in a row went wrong\n";
    if (ran != cycles)
        std::cerr << "daemon_load: only " << ran << " of " << cycles << " requests ran within 120 s\n";
    return good ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 4) {
        std::cerr << "usage: daemon_load VELKD [BURST] [CYCLES]\n";
        return 2;
    }
    const int burst = argc > 2 ? std::atoi(argv[2]) : 200;
    const int cycles = argc > 3 ? std::atoi(argv[3]) : 1000;
    if (burst < 1 || cycles < 1) {
        std::cerr << "daemon_load: BURST and CYCLES are counts of at least 1\n";
        return 2;
    }
    return load(argv[1], burst, cycles);
}
