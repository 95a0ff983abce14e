// Launching the Java daemon (svcStart).
#include "launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tovi/config.h>

#include "signal_dispositions.h"
#include "admin_request.h"
#include "failure_reason.h"

extern char **environ;

namespace {

const char *const kFileSeparator = "/";
const char *const kPathSeparator = ":";
const char *const kDaemonClass = VELK_DAEMON_CLASS;

// The text of the daemon's command line, built once per process.
const char *sJavaCommand = nullptr;

std::string jarPath(const std::string &installDir, const char *jar)
{
    return installDir + kFileSeparator + jar;
}

// The daemon's command line as the argument vector it is run with, so that a
// directory holding a blank stays one argument; its text is cached in
// sJavaCommand.  Empty when there was no memory for the text.
std::vector<std::string> buildJavaCommand()
{
    std::string install = getDaemonInstallDir();
    std::string library = getDaemonLibraryDir();
    std::string properties = getDaemonPropertiesDir();
    std::string classPath = jarPath(install, "velkd.jar") + kPathSeparator + jarPath(install, "db.jar") +
                            kPathSeparator + jarPath(install, "ldapjdk.jar") + kPathSeparator +
                            jarPath(install, "spi.jar");
    std::vector<std::string> args = {"java", "-Djava.library.path=" + library, "-cp", classPath, kDaemonClass,
                                     install, properties};
    if (sJavaCommand == nullptr) {
        std::string text;
        for (const std::string &word : args)
            text += (text.empty() ? "" : " ") + word;
        sJavaCommand = ::strdup(text.c_str());
        if (sJavaCommand == nullptr)
            return {};
    }
    return args;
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
    return "no java found in " + where + " (PATH=" + (path != nullptr ? printableBytes(path) : "unset") + ")";
}

// Starts java by its full path with standard input from /dev/null and
// standard output and error shared with velkd, in a session of its own so
// that it outlives the terminal velkd ran in.  Its environment is velkd's,
// PATH included.  The process id, or -1 when it was not started.
pid_t spawnJava(std::vector<std::string> &args)
{
    std::string java = findJava();
    if (java.empty()) {
        noteFailure(noJavaText());
        return -1;
    }
    std::vector<char *> argv;
    for (std::string &word : args)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // java gets back the dispositions velkd changed for itself.
    const sigset_t defaults = javaDefaultSignals();
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
    std::fflush(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, java.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        noteFailure(printableBytes(java) + " could not be started: " + std::strerror(rc));
    return rc == 0 ? pid : -1;
}

// Puts JAVA_HOME/bin ahead of PATH when JAVA_HOME is set; sets umask 022.
void putEnv()
{
    const char *javaHome = std::getenv("JAVA_HOME");
    if (javaHome != nullptr) {
        std::string path = std::string(javaHome) + kFileSeparator + "bin";
        // Without an old PATH there is no empty entry to add: it would mean
        // the current directory.
        if (const char *old = std::getenv("PATH"))
            path += std::string(kPathSeparator) + old;
        ::setenv("PATH", path.c_str(), 1);
    }
    ::umask(022);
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

std::string JavaLaunch::endText() const
{
    const std::string how = WIFSIGNALED(status_) ? "was killed by signal " + std::to_string(WTERMSIG(status_))
                                                 : "exited with status " + std::to_string(WEXITSTATUS(status_));
    return "java " + how + " before the daemon answered";
}

std::optional<JavaLaunch> javaStart()
{
    putEnv();
    std::vector<std::string> args = buildJavaCommand();
    if (args.empty()) {
        noteFailure("no memory for the daemon's command line");
        return std::nullopt;
    }
    pid_t pid = spawnJava(args);
    if (pid < 0)
        return std::nullopt;
    return JavaLaunch(pid);
}
