// Launching the Java daemon (svcStart).
#include "launcher.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <syslog.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <systemd/sd-journal.h>
#include <tovi/config.h>

#include "service_manager_api.h"
#include "signal_dispositions.h"
#include "unique_fd.h"

extern char **environ;

namespace {

const char *const kFileSeparator = "/";
const char *const kPathSeparator = ":";
const char *const kDaemonClass = VELK_DAEMON_CLASS;
// How long a java whose PID could not be left for the unit may take to go
// once killed.
const auto kEndBound = std::chrono::seconds(2);
const auto kEndPause = std::chrono::milliseconds(10);

std::string jarPath(const std::string &installDir, const char *jar)
{
    return installDir + kFileSeparator + jar;
}

// The daemon's command line as the argument vector it is run with, so that a
// directory holding a blank stays one argument.
std::vector<std::string> buildJavaCommand()
{
    const std::string install = getDaemonInstallDir();
    const std::string library = getDaemonLibraryDir();
    const std::string properties = getDaemonPropertiesDir();
    const std::string classPath = jarPath(install, "velkd.jar") + kPathSeparator + jarPath(install, "db.jar") +
                                  kPathSeparator + jarPath(install, "ldapjdk.jar") + kPathSeparator +
                                  jarPath(install, "spi.jar");
    return {"java", "-Djava.library.path=" + library, "-cp", classPath, kDaemonClass, install, properties};
}

// The first executable regular file named java in an absolute directory of
// PATH, or empty when there is none.  An empty or relative entry would name
// a directory relative to wherever velkd was started, so such entries are
// passed over.  Without PATH the C library's default search path is used,
// as the exec functions do.
std::string findJava()
{
    std::string search;
    if (const char *path = std::getenv("PATH")) {
        search = path;
    } else if (size_t n = ::confstr(_CS_PATH, nullptr, 0); n > 0) {
        search.resize(n);
        ::confstr(_CS_PATH, search.data(), n);
        search.resize(n - 1);
    }
    for (size_t start = 0;;) {
        size_t end = search.find(kPathSeparator[0], start);
        std::string dir = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && dir.front() == kFileSeparator[0]) {
            std::string candidate = dir + (dir.back() == kFileSeparator[0] ? "" : kFileSeparator) + "java";
            struct stat st{};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0)
                return candidate;
        }
        if (end == std::string::npos)
            return {};
        start = end + 1;
    }
}

// Where java was looked for, for the line that says it was not found.
std::string noJavaText()
{
    const char *path = std::getenv("PATH");
    std::string where = std::getenv("JAVA_HOME") != nullptr ? "JAVA_HOME/bin or the absolute directories of PATH"
                                                            : "the absolute directories of PATH";
    return "no java found in " + where + " (PATH=" + (path != nullptr ? path : "unset") + ")";
}

// Whether fd is the journal stream that named ("device:inode", as the
// service manager sets JOURNAL_STREAM) names.
bool isJournalStream(int fd, const char *named)
{
    unsigned long long device = 0;
    unsigned long long inode = 0;
    char after = 0;
    struct stat st{};
    return named != nullptr && std::sscanf(named, "%llu:%llu%c", &device, &inode, &after) == 2 &&
           ::fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

// A new stream to the journal, its lines named smf::kJavaJournalStream;
// invalid when it cannot be had.  libsystemd is loaded for it here, only by
// svcStart run as the unit's method, and stays loaded.
UniqueFd newJavaJournalStream()
{
    void *library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return UniqueFd();
    const auto streamFd = reinterpret_cast<decltype(&::sd_journal_stream_fd)>(::dlsym(library, "sd_journal_stream_fd"));
    if (streamFd == nullptr)
        return UniqueFd();
    // At the service manager's defaults for a unit's output: info, and a
    // "<N>" that begins a line read as its priority.
    const int fd = streamFd(smf::kJavaJournalStream, LOG_INFO, 1);
    return UniqueFd(fd < 0 ? -1 : fd);
}

// Where java's standard output and error go: where velkd's go, but for
// those that are the unit's journal stream when the service manager runs
// svcStart, which become a journal stream of java's own.  java inheriting
// svcStart's stream would have its lines recorded under svcStart's name,
// and a journal that gives a stream's lines the PID of the process that
// opened it would take them for svcStart's own.  When no stream of its own
// can be had, java shares svcStart's.
struct JavaOutput {
    UniqueFd stream;      // java's own journal stream, if it has one
    bool output = false;  // standard output goes to it
    bool error = false;   // standard error goes to it
};

JavaOutput javaOutput(LaunchedBy by)
{
    JavaOutput to;
    const char *named = std::getenv("JOURNAL_STREAM");
    if (by != LaunchedBy::ServiceManager || named == nullptr)
        return to;
    to.output = isJournalStream(STDOUT_FILENO, named);
    to.error = isJournalStream(STDERR_FILENO, named);
    if (to.output || to.error)
        to.stream = newJavaJournalStream();
    struct stat st{};
    if (!to.stream.valid() || ::fstat(to.stream.get(), &st) != 0) {
        to.output = to.error = false;
        return to;
    }
    // java is told which stream is its own.  Should that fail, it is left
    // the name of svcStart's stream, which none of its descriptors is.
    const std::string own = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    ::setenv("JOURNAL_STREAM", own.c_str(), 1);
    return to;
}

// What the launch is set up with: standard input from /dev/null, the
// dispositions velkd changed for itself back at their defaults, a session
// of its own.  0, or the error that kept one of them from being set.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    int error = 0;

    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
        const sigset_t defaults = javaDefaultSignals();
        error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (error == 0)
            error = posix_spawnattr_setsigdefault(&attr, &defaults);
        if (error == 0)
            error = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
    }
    // Standard output and error sent where to says.
    void sendOutput(const JavaOutput &to)
    {
        if (error == 0 && to.output)
            error = posix_spawn_file_actions_adddup2(&actions, to.stream.get(), STDOUT_FILENO);
        if (error == 0 && to.error)
            error = posix_spawn_file_actions_adddup2(&actions, to.stream.get(), STDERR_FILENO);
    }
    ~SpawnSetup()
    {
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;
};

// Starts java by its full path with standard input from /dev/null and
// standard output and error as javaOutput has them, in a session of its own
// so that it outlives the terminal velkd ran in.  Its environment is
// velkd's, PATH included.
JavaStart spawnJava(std::vector<std::string> &args, LaunchedBy by)
{
    const std::string java = findJava();
    if (java.empty())
        return {failedWith(RESULT_FAILED, noJavaText()), std::nullopt};
    std::vector<char *> argv;
    for (std::string &word : args)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const JavaOutput output = javaOutput(by);
    SpawnSetup setup;
    setup.sendOutput(output);
    if (setup.error != 0)
        return {failedWith(RESULT_FAILED, java + " could not be started: " + std::strerror(setup.error)), std::nullopt};
    std::fflush(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, java.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    if (rc != 0)
        return {failedWith(RESULT_FAILED, java + " could not be started: " + std::strerror(rc)), std::nullopt};
    return {succeeded(), JavaLaunch(pid)};
}

// Puts JAVA_HOME/bin ahead of PATH when JAVA_HOME is set.  A PATH that
// cannot be changed fails the launch: another java would be found.
Outcome putJavaHomeFirst()
{
    const char *javaHome = std::getenv("JAVA_HOME");
    if (javaHome == nullptr)
        return succeeded();
    std::string path = std::string(javaHome) + kFileSeparator + "bin";
    // Without an old PATH there is no empty entry to add: it would mean
    // the current directory.
    if (const char *old = std::getenv("PATH"))
        path += std::string(kPathSeparator) + old;
    if (::setenv("PATH", path.c_str(), 1) != 0) {
        const int error = errno;
        return failedWith(RESULT_FAILED, "JAVA_HOME/bin could not be put ahead of PATH: " +
                                             std::string(std::strerror(error)));
    }
    return succeeded();
}

// Where the unit that runs svcStart as its start method asks for the
// daemon's PID: systemd names a unit's PIDFile= to its methods as PIDFILE,
// and a unit without one gets none and asks for no PID file.
struct PidFileWish {
    Outcome outcome;                  // RESULT_FAILED with why when the name is unusable
    std::optional<std::string> path;  // nothing: no PID file is asked for
};

PidFileWish unitPidFile(LaunchedBy by)
{
    const char *path = by == LaunchedBy::ServiceManager ? std::getenv("PIDFILE") : nullptr;
    if (path == nullptr || *path == '\0')
        return {succeeded(), std::nullopt};
    if (*path != kFileSeparator[0])
        return {failedWith(RESULT_FAILED, std::string("the unit's PID file \"") + path + "\" is not an absolute path"),
                std::nullopt};
    return {succeeded(), std::string(path)};
}

// Writes pid to path, whole or not at all: written to a new file of its own
// beside it and renamed into place, so that nothing already there is
// written through.  The service manager reads it once the start method has
// ended, and will not have to guess which process of the unit is the
// daemon.  0, or the error that kept it from being written.
int writePidFile(const std::string &path, pid_t pid)
{
    std::string beside = path + ".XXXXXX";
    const std::string text = std::to_string(pid) + "\n";
    UniqueFd file(::mkostemp(beside.data(), O_CLOEXEC));
    if (!file.valid())
        return errno;
    int error = 0;
    errno = EIO;  // a short write sets none of its own
    if (::fchmod(file.get(), 0644) != 0 ||
        ::write(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        error = errno;
    else if (::close(file.release()) != 0 || ::rename(beside.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(beside.c_str());
    return error;
}

}  // namespace

bool JavaLaunch::alive()
{
    if (pid_ < 0)
        return endedWell_;  // collected already; waitpid(-1) would take any child
    int status = 0;
    pid_t w = ::waitpid(pid_, &status, WNOHANG);
    if (w != pid_)
        return true;
    pid_ = -1;
    status_ = status;
    endedWell_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return endedWell_;
}

void JavaLaunch::end()
{
    if (pid_ < 0)
        return;
    ::kill(pid_, SIGKILL);
    const auto giveUp = std::chrono::steady_clock::now() + kEndBound;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(kEndPause);
    pid_ = -1;
    endedWell_ = false;
    status_ = status;
}

std::string JavaLaunch::endText() const
{
    const std::string how = WIFSIGNALED(status_) ? "was killed by signal " + std::to_string(WTERMSIG(status_))
                                                 : "exited with status " + std::to_string(WEXITSTATUS(status_));
    return "java " + how + " before the daemon answered";
}

JavaStart javaStart(LaunchedBy by)
{
    PidFileWish pidFile = unitPidFile(by);
    if (!pidFile.outcome.ok())
        return {std::move(pidFile.outcome), std::nullopt};
    if (Outcome path = putJavaHomeFirst(); !path.ok())
        return {std::move(path), std::nullopt};
    ::umask(022);
    std::vector<std::string> args = buildJavaCommand();
    JavaStart started = spawnJava(args, by);
    if (!started.launch || !pidFile.path)
        return started;
    int error = 0;
    try {
        error = writePidFile(*pidFile.path, started.launch->pid());
    } catch (...) {
        started.launch->end();  // memory ran out: no java is left without its PID file
        throw;
    }
    if (error != 0) {
        // The unit would wait for a PID file that never comes, and a java it
        // does not know of would be left behind.
        started.launch->end();
        return {failedWith(RESULT_FAILED, "the daemon's PID could not be written to the unit's PID file " +
                                              *pidFile.path + ": " + std::strerror(error) +
                                              "; the java launched was ended"),
                std::nullopt};
    }
    return started;
}
