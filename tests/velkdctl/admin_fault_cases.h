// The faults of the admin exchange, one step of it played wrong by the daemon
// double: the table that both the built velkd and its AdminLink are run
// against.
#ifndef TESTS_VELKDCTL_ADMIN_FAULT_CASES_H
#define TESTS_VELKDCTL_ADMIN_FAULT_CASES_H

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "admin_request.h"
#include "support/daemon_double.h"
#include "support/temp_dir.h"

// Everything one case may arrange around the double.
class Scene {
public:
    Scene();

    // Writes the token file; its owner is the test's user unless told.
    void writeToken();
    std::string fifo() const;
    std::string subdirectory() const;
    // A token file whose path is exactly length bytes long.
    std::string tokenFileOfPathLength(size_t length) const;

    TempDir dir;
    DoubleScript script;
    std::string tokenLine;
    // The whole token file when it is not the token line and a second line.
    std::optional<std::string> tokenFileText;
    bool needsRoot = false;
    std::function<void(Scene &)> afterToken;  // runs once the token file is written
};

// How far the tool got: nothing of the token, the token, or the request too.
enum class Sent { Nothing, Token, Request };

struct FaultCase {
    const char *name;
    std::string command;  // status, reload, change-detect or svcStop
    std::function<void(Scene &)> arrange;
    std::string out;      // what velkd prints
    std::string err;      // a pattern for velkd's standard error; "" for nothing
    int exitStatus;       // velkd's exit status
    int requestResult;    // what the admin link's request returns for the command's byte
    Reach reach;          // how far the request got, as the daemon's side showed it
    Sent sent;
};

inline void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

// The request byte the command sends, as the reference daemon knows it.
char requestByte(const std::string &command);

// Whether text is all of one line "velkd: ..." that matches pattern, or
// empty when pattern is.
bool stderrMatches(const std::string &text, const std::string &pattern);

// Arranges the case and writes the token file; why the case cannot run
// here, or "" when it can.
std::string prepareScene(const FaultCase &c, Scene &scene);

std::vector<FaultCase> portQueryFaults();
std::vector<FaultCase> greetingFaults();
std::vector<FaultCase> tokenPathFaults();
std::vector<FaultCase> tokenFaults();
std::vector<FaultCase> answerFaults();

#endif
