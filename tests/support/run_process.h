// Runs a program to its end, with a bound, and keeps what it printed.
#ifndef TESTS_SUPPORT_RUN_PROCESS_H
#define TESTS_SUPPORT_RUN_PROCESS_H

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ProcessResult {
    int exitStatus = -1;      // exit status, or -1 when killed by a signal
    int signal = 0;           // the signal that ended it, or 0
    bool timedOut = false;    // killed because the bound ran out
    std::string out;
    std::string err;
    std::chrono::milliseconds elapsed{0};
    long maxRssKb = 0;        // the child's peak resident size
};

// What the child's standard output is.
enum class Output {
    Captured,  // a pipe the run reads into ProcessResult::out
    NoReader,  // a pipe whose read end is closed before the child starts
    NotOpen    // descriptor 1 is not open
};

struct ProcessOptions {
    // Environment changes: a value sets the variable, nullopt removes it.
    std::map<std::string, std::optional<std::string>> env;
    std::chrono::milliseconds limit{std::chrono::seconds(60)};
};

// Where the child runs and what its standard output is.
struct ChildSetup {
    std::string dir;  // working directory; empty: the test's own
    Output output = Output::Captured;
};

// Runs argv[0] (a path) with argv, standard input from /dev/null.  The child
// is killed by its PID when the limit runs out.
ProcessResult runProcess(const std::vector<std::string> &argv, const ProcessOptions &options = {},
                         const ChildSetup &setup = {});

// words as one sh command line, each in single quotes (none may hold one).
std::string shellWords(const std::vector<std::string> &words);

// Runs the built velkd with the given words.
ProcessResult runVelkd(const std::vector<std::string> &words, const ProcessOptions &options = {},
                       const ChildSetup &setup = {});

#endif
