/*
 * Starts the scripted daemon as a child process and reads back what it recorded. A DoubleScript
 * becomes command-line options, the child announces its two ports in one line over a pipe, and
 * after that the record file carries its events back to the test. When the child cannot be started
 * or does not announce itself, the constructor sets error_, so error() has to be checked before
 * the ports are used. The destructor ends the child and removes the record file.
 */
#include "support/daemon_double.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/daemon_setup.h"
#include "support/temp_dir.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Writes the form the double's parseStep reads: for "greeting", Right gives --greeting=right and
// Send with the byte 0x01 gives --greeting=send:01. Hex lets NUL bytes through, which an argument
// could not hold.
std::string stepArg(const char *name, const Step &s)
{
    std::string a = std::string("--") + name + "=";
    switch (s.act) {
    case Act::Right: return a + "right";
    case Act::Send: return a + "send:" + toHex(s.bytes);
    case Act::Silent: return a + "silent";
    case Act::Close: return a + "close";
    }
    return a;
}

// Reads the double's "ready UDP TCP" line, waiting a few seconds at most.
std::string readReadyLine(int fd)
{
    std::string line;
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        // On a timeout, an error or the end of the stream the text so far is returned, and the
        // caller judges it by parsing.
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buf[128];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, static_cast<size_t>(n));
    }
    return line;
}

// *open ends as the "connection" lines minus the "end" lines, so above zero a connection is still
// being served.
DoubleRecord parseRecord(const std::string &file, int *open)
{
    DoubleRecord r;
    *open = 0;
    std::ifstream in(file);
    std::string event, hex, line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        // Cleared because a >> that finds nothing left leaves its string as it was: a "connection"
        // line has no hex and would keep the previous line's.
        event.clear();
        hex.clear();
        words >> event >> hex;
        std::string bytes = fromHex(hex);
        if (event == "query") r.queries.push_back(bytes);
        else if (event == "connection") { ++r.connections; ++*open; }
        else if (event == "end") --*open;
        else if (event == "token") r.tokens.push_back(bytes);
        else if (event == "request") r.requests.push_back(bytes);
        else if (event == "extra") r.extra += bytes;
    }
    return r;
}

}  // namespace

std::string expectedToken(const std::string &tokenLine)
{
    if (tokenLine.size() >= 20)
        return tokenLine.substr(0, 20);
    // "abc" becomes "abc\n" and 16 NULs; 19 characters and the line end fill the 20 exactly.
    std::string token = tokenLine + "\n";
    token.resize(20, '\0');
    return token;
}

DoubleScript scriptWithTokenIn(const TempDir &dir, const std::string &tokenLine)
{
    DoubleScript script;
    script.tokenFile = dir.write("token", tokenLine + "\n");
    ::chmod(script.tokenFile.c_str(), 0600);
    script.token = expectedToken(tokenLine);
    script.daemonPort = freeUdpPort();
    return script;
}

std::vector<std::string> doubleCommandLine(const DoubleScript &script, const std::string &recordFile)
{
    std::vector<std::string> args{
        DAEMON_DOUBLE_BINARY,
        "--record=" + recordFile,
        "--lifetime=" + std::to_string(script.lifetime.count()),
        "--admin-port=" + std::to_string(script.adminPort),
        "--daemon-port=" + std::to_string(script.daemonPort),
        "--busy-ms=" + std::to_string(script.busyFor.count()),
        "--step-delay-ms=" + std::to_string(script.stepDelay.count()),
        "--path-piece-ms=" + std::to_string(script.pathPieceDelay.count()),
        "--token=" + toHex(script.token),
        "--token-file=" + script.tokenFile,
        stepArg("port", script.port),
        stepArg("greeting", script.greeting),
        stepArg("path", script.path),
        stepArg("verdict", script.verdict),
        stepArg("answer", script.answer),
    };
    if (script.scriptedFor)
        args.push_back("--scripted-ms=" + std::to_string(script.scriptedFor->count()));
    if (script.fillAcceptQueue)
        args.push_back("--fill-accept-queue");
    if (script.exitAfterStop)
        args.push_back("--exit-after-stop-ms=" + std::to_string(script.exitAfterStop->count()));
    if (!script.user.empty())
        args.push_back("--user=" + script.user);
    return args;
}

DoubleRecord readDoubleRecord(const std::string &recordFile)
{
    int open = 0;
    DoubleRecord r = parseRecord(recordFile, &open);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (open > 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        r = parseRecord(recordFile, &open);
    }
    return r;
}

DaemonDouble::DaemonDouble(const DoubleScript &script)
{
    char pattern[] = "/tmp/velkd-double-XXXXXX";
    int recordFd = mkstemp(pattern);
    if (recordFd < 0) {
        error_ = "cannot create the record file";
        return;
    }
    // Only the name is needed, but the file has to stay: the double opens it without creating it.
    close(recordFd);
    recordFile_ = pattern;

    std::vector<std::string> args = doubleCommandLine(script, recordFile_);
    std::vector<char *> argv;
    // argv points into the strings of args, so args must not change or go away before the spawn.
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    // Close-on-exec leaves the child no pipe end but the copy that dup2 puts on its fd 1.
    if (pipe2(out, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // If the parent kept this write end, a child that died early would be noticed only at the
    // timeout, not at the end of the stream.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        pid_ = -1;
        error_ = std::string("cannot spawn the double: ") + std::strerror(rc);
        return;
    }
    std::string line = readReadyLine(out[0]);
    close(out[0]);
    if (std::sscanf(line.c_str(), "ready %d %d", &daemonPort_, &adminPort_) == 2)
        return;
    int status = 0;
    // If the child has already exited, the signal changes nothing and waitpid still yields its own
    // exit status, from which adminPortBusy_ is set.
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    adminPortBusy_ = WIFEXITED(status) && WEXITSTATUS(status) == kAdminPortBusyStatus;
    error_ = "the double did not come up";
}

DaemonDouble::~DaemonDouble()
{
    // The test matters: kill with a pid of -1 would signal every process it may reach.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (!recordFile_.empty())
        unlink(recordFile_.c_str());
}

DoubleRecord DaemonDouble::record() const { return readDoubleRecord(recordFile_); }
