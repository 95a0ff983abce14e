// Launching the Java daemon.
#ifndef VELKDCTL_LAUNCHER_H
#define VELKDCTL_LAUNCHER_H

#include <sys/types.h>

#include <optional>

// Puts JAVA_HOME/bin ahead of PATH when JAVA_HOME is set; sets umask 022.
void putEnv();

// The java process velkd launched, as the start wait watches it.
class JavaLaunch {
public:
    explicit JavaLaunch(pid_t pid) : pid_(pid) {}
    JavaLaunch(JavaLaunch &&) = default;
    JavaLaunch &operator=(JavaLaunch &&) = default;
    JavaLaunch(const JavaLaunch &) = delete;
    JavaLaunch &operator=(const JavaLaunch &) = delete;

    // True while it may still bring the daemon up: it runs, or it ended well.
    bool alive();

private:
    pid_t pid_;            // -1 once it has been collected
    bool endedWell_ = true;
};

// Starts the daemon's Java command, java looked up in the absolute
// directories of PATH only.  Nothing when the command was not built or not
// started.
std::optional<JavaLaunch> javaStart();

#endif
