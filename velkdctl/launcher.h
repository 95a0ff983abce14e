// Launching the Java daemon.
#ifndef VELKDCTL_LAUNCHER_H
#define VELKDCTL_LAUNCHER_H

#include <sys/types.h>

#include <optional>
#include <string>

#include "outcome.h"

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

    pid_t pid() const { return pid_; }

    // Kills it and collects it, waiting a bounded while for it to go.
    void end();

    // How it ended, once alive() said false: "java exited with status 1
    // before the daemon answered".
    std::string endText() const;

private:
    pid_t pid_;            // -1 once it has been collected
    bool endedWell_ = true;
    int status_ = 0;       // its wait status, once collected
};

// What a launch came to: the java started, or why none was.
struct JavaStart {
    Outcome outcome;                  // RESULT_FAILED with why when nothing was started
    std::optional<JavaLaunch> launch;  // the java started
};

// Who launches: someone by hand, or the service manager running svcStart as
// the unit's start method.
enum class LaunchedBy { Hand, ServiceManager };

// Starts the daemon's Java command, java looked up in the absolute
// directories of PATH only (JAVA_HOME/bin put first), with the file-creation
// mask 022, which the daemon's files have always been made with.  Under the
// service manager its PID goes where the unit asks for it (PIDFile=), so
// that the service manager tracks the very process it started, and nowhere
// when the unit asks for no PID file.  A PID file that cannot be written
// fails the launch, the java launched ended.
JavaStart javaStart(LaunchedBy by);

#endif
