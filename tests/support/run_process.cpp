/*
 * Spawns a child with posix_spawn, reads its standard output and error through two pipes, and
 * holds it to a wall-clock limit. The environment and argument arrays are built first, then the
 * file actions and signal mask are applied in the child before its program starts. One loop then
 * does three jobs in turn: it checks whether the child has ended, enforces the deadline, and moves
 * pipe data into the result. The wait status is turned into an exit status or a signal once that
 * loop is over.
 */
#include "support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Merges the test's own environment with the requested changes. Going through a map leaves one
// entry per name, so a change replaces the inherited value instead of adding a second entry.
std::vector<std::string> childEnvironment(const ProcessOptions &options)
{
    std::map<std::string, std::string> vars;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        // The split is at the first '=', so "A=b=c" gives the name "A" and the value "b=c".
        auto eq = entry.find('=');
        if (eq != std::string::npos)
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto &[name, value] : options.env) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> out;
    for (const auto &[name, value] : vars)
        out.push_back(name + "=" + value);
    return out;
}

// The pointers lead into the caller's strings, so texts must stay alive and unchanged until the
// spawn has returned.
std::vector<char *> pointers(std::vector<std::string> &texts)
{
    std::vector<char *> p;
    for (auto &t : texts)
        p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

// When a pipe cannot be made the result keeps its defaults: exitStatus -1, signal 0 and empty
// texts. A failed spawn differs in that err holds the reason.
ProcessResult runProcess(const std::vector<std::string> &argv, const ProcessOptions &options, const ChildSetup &setup)
{
    ProcessResult result;
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the original pipe descriptors out of the child's program; the copies
    // that dup2 makes on 1 and 2 stay open across the exec.
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        return result;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (setup.output == Output::NotOpen)
        posix_spawn_file_actions_addclose(&actions, 1);
    else
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    // With the read end gone before the spawn, a NoReader child's first write meets a broken pipe.
    // The -1 makes poll skip this entry.
    if (setup.output != Output::Captured) {
        close(outPipe[0]);
        outPipe[0] = -1;
    }
    // The exec follows the file actions, so a relative argv[0] is looked up from this directory.
    if (!setup.dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, setup.dir.c_str());
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    // An empty mask keeps signals blocked in the test from staying blocked in the child.
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> args = argv;
    std::vector<std::string> env = childEnvironment(options);
    auto argp = pointers(args);
    auto envp = pointers(env);
    pid_t pid = -1;
    auto start = Clock::now();
    int rc = posix_spawn(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent must drop its write ends, or the reads below would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        if (outPipe[0] >= 0)
            close(outPipe[0]);
        close(errPipe[0]);
        result.err = std::string("spawn failed: ") + std::strerror(rc);
        return result;
    }

    // Read until the child has ended and its pipes are drained.  A daemon the
    // child started may hold the pipes open for good, so the child's end, not
    // the pipes' end, closes the run.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    auto deadline = start + options.limit;
    int status = 0;
    rusage usage{};
    bool ended = false;
    for (;;) {
        // wait4 gives 0 while the child runs. An error other than EINTR means there is nothing
        // left to wait for, so it counts as the end too.
        if (!ended) {
            pid_t w = wait4(pid, &status, WNOHANG, &usage);
            ended = w == pid || (w < 0 && errno != EINTR);
        }
        if (!ended && Clock::now() >= deadline) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            // This wait blocks, which reaps the killed child and fills status and usage for the
            // result.
            wait4(pid, &status, 0, &usage);
            ended = true;
        }
        // Five milliseconds at most while the child runs, so its end is noticed even when the
        // pipes are quiet; no waiting once it has ended.
        int n = poll(fds, 2, ended ? 0 : 5);
        if (n < 0 && errno == EINTR)
            continue;
        bool readAny = false;
        for (int i = 0; n > 0 && i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[4096];
            // One read per pipe and turn: 10000 waiting bytes arrive as 4096, 4096 and 1808. A
            // hang-up also sets revents, and the read then returns 0, which closes this end.
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<size_t>(got));
                readAny = true;
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
        bool open = fds[0].fd >= 0 || fds[1].fd >= 0;
        // After the child's end the loop goes on while data still comes, so output left in a pipe
        // is not lost.
        if (ended && (!readAny || !open))
            break;
    }
    for (auto &f : fds)
        if (f.fd >= 0)
            close(f.fd);

    // Linux gives ru_maxrss in kilobytes.
    result.maxRssKb = usage.ru_maxrss;
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

ProcessResult runVelkd(const std::vector<std::string> &words, const ProcessOptions &options, const ChildSetup &setup)
{
    std::vector<std::string> argv{VELKD_BINARY};
    argv.insert(argv.end(), words.begin(), words.end());
    return runProcess(argv, options, setup);
}

// {"a b", "c"} becomes 'a b' 'c', and an empty word becomes '', so it still counts as an argument.
std::string shellWords(const std::vector<std::string> &words)
{
    std::string line;
    for (const std::string &w : words)
        line += (line.empty() ? "'" : " '") + w + "'";
    return line;
}
