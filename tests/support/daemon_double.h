// A scriptable stand-in for the daemon: a separate process on loopback that
// plays each step of the admin exchange rightly, wrongly, silently or by
// closing, and records what the tool sent.
#ifndef TESTS_SUPPORT_DAEMON_DOUBLE_H
#define TESTS_SUPPORT_DAEMON_DOUBLE_H

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// What the double does at one step of the exchange.
enum class Act {
    Right,   // what a good daemon does
    Send,    // sends the given bytes instead
    Silent,  // says nothing and waits for the peer to close
    Close    // closes the connection (on the UDP port: nothing is bound)
};

struct Step {
    Act act = Act::Right;
    std::string bytes;  // for Send
};

inline Step right() { return {Act::Right, {}}; }
inline Step send(std::string bytes) { return {Act::Send, std::move(bytes)}; }
inline Step silent() { return {Act::Silent, {}}; }
inline Step closing() { return {Act::Close, {}}; }

struct DoubleScript {
    Step port;      // reply to the port query: the admin port and NUL; in
                    // bytes to send, "{port}" stands for the admin port and
                    // "{peer}" for the port the query came from
    Step greeting;  // 0x01
    Step path;      // tokenFile and NUL
    Step verdict;   // 0 when exactly `token` came, else 1
    Step answer;    // 0, to every request
    std::string tokenFile;
    std::string token;
    std::string user;       // run as this user (needs root); empty: as the test
    int adminPort = 0;      // 0: an ephemeral port
    int daemonPort = 0;     // 0: an ephemeral port
    std::chrono::milliseconds busyFor{0};  // greets busy (0x00) this long after it starts
    // Waits this long before each move that sends: the port reply, the
    // greeting, the path, the verdict and the answer.
    std::chrono::milliseconds stepDelay{0};
    // Sends a right path in four pieces, this long before each.
    std::chrono::milliseconds pathPieceDelay{0};
    std::optional<std::chrono::milliseconds> exitAfterStop;  // else a stop request changes nothing
    // The steps play as scripted this long after the double starts, then
    // every step is right.
    std::optional<std::chrono::milliseconds> scriptedFor;
    // The admin port's accept queue is full from the start and never
    // drained: a connect to it never completes.
    bool fillAcceptQueue = false;
    std::chrono::seconds lifetime{60};
};

// What the tool sent, in order of arrival.
struct DoubleRecord {
    std::vector<std::string> queries;   // datagrams to the daemon port
    int connections = 0;
    std::vector<std::string> tokens;    // the bytes where the token belongs, per connection that got there
    std::vector<std::string> requests;  // the request bytes
    std::string extra;                  // anything sent after the request or while the double was silent
};

class TempDir;

// The 20 bytes the tool sends for a token file whose first line is
// tokenLine: its first 20 characters, or the whole line with its line end
// and NULs after it.
std::string expectedToken(const std::string &tokenLine);

// A script for a double on a free UDP port that names a token file in dir,
// readable by its owner alone, whose first line is tokenLine; the double
// expects the line's first 20 characters, as the tool sends them.
DoubleScript scriptWithTokenIn(const TempDir &dir, const std::string &tokenLine);

// The double's command line for script, recording to recordFile: for a
// launcher that runs the double itself.  The double prints its ready line on
// standard output.
std::vector<std::string> doubleCommandLine(const DoubleScript &script, const std::string &recordFile);

// Waits, a few seconds at most, until every connection so far has ended,
// then reads the record.
DoubleRecord readDoubleRecord(const std::string &recordFile);

class DaemonDouble {
public:
    explicit DaemonDouble(const DoubleScript &script);
    ~DaemonDouble();
    DaemonDouble(const DaemonDouble &) = delete;
    DaemonDouble &operator=(const DaemonDouble &) = delete;

    // Empty when the double runs; otherwise why it does not.
    const std::string &error() const { return error_; }
    // True when the double could not bind the admin port it was given.
    bool adminPortBusy() const { return adminPortBusy_; }
    int daemonPort() const { return daemonPort_; }
    int adminPort() const { return adminPort_; }
    pid_t pid() const { return pid_; }

    // Waits, a few seconds at most, until every connection so far has ended,
    // then reads the record.
    DoubleRecord record() const;

private:
    std::string recordFile_;
    std::string error_;
    bool adminPortBusy_ = false;
    pid_t pid_ = -1;
    int daemonPort_ = -1;
    int adminPort_ = -1;
};

// The exit status of a double whose fixed admin port is taken.
constexpr int kAdminPortBusyStatus = 75;

inline std::string toHex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string fromHex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

#endif
