// One request to the running daemon over the loopback interface.  Opening an
// AdminLink asks the daemon's UDP port for its admin port, connects and
// reads the greeting; request() proves the tool with the token, sends the
// request byte and reads the answer.  The link returns what happened and
// why; it prints nothing.  Every read waits at most the transaction timeout,
// and no longer than the link's deadline allows: a request made within a
// wait ends with the wait.
#ifndef VELKDCTL_ADMIN_REQUEST_H
#define VELKDCTL_ADMIN_REQUEST_H

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "daemon_op.h"
#include "deadline.h"
#include "socket_owner.h"
#include "unique_fd.h"

// How far a request got, as the daemon's side showed it.
enum class Reach {
    Answered,    // the daemon answered the request byte (0 or not)
    Down,        // nothing answered the port query: nothing is bound to the
                 // daemon's UDP port, or it stayed silent
    Present,     // the daemon's UDP port answered and the request did not
                 // go through: no admin port named, nothing listening on
                 // it, busy, silent, the token refused or unreadable, its
                 // owner unknown.  Whatever answers that port holds it.
    OwnFailure,  // velkd's own socket, memory or descriptors failed: this
                 // tells nothing about the daemon.  Whatever step it met,
                 // the result is RESULT_NO_CONNECTION.
};

struct RequestOutcome {
    OpResult result;  // RESULT_OK, RESULT_FAILED (the daemon answered
                      // non-zero), RESULT_NO_CONNECTION or RESULT_AUTH_FAILED
    Reach reach;
    std::string why;  // what went wrong, for the administrator; empty when
                      // the daemon answered 0.  Nothing read from the token
                      // file is in it.
    std::optional<SocketOwner> owner{};  // who holds the daemon's end, when
                                         // the request got to ask
    bool greeted = false;  // what holds the admin port greeted as the daemon
                           // does, whatever came after
    bool cut = false;  // the daemon's side was there, and the link's deadline
                       // ended the request: it tells no more than that

    // Read as the answer to a status request: running only when the daemon
    // answered 0; plainly down when nothing answered its UDP port or it
    // answered as not running.  Anything else holds the daemon's ports, or
    // (OwnFailure) tells nothing.
    bool running() const { return reach == Reach::Answered && result == RESULT_OK; }
    // Whether what holds the daemon's ports is the daemon: it answered, or
    // greeted as only the daemon does (its token may be out of this user's
    // reach).
    bool daemonSeen() const { return running() || greeted; }
    bool plainlyDown() const { return reach == Reach::Down || (reach == Reach::Answered && result != RESULT_OK); }
};

// How reason lines name a request ("stop": "the stop request") and what a
// non-zero answer to it means: the words of the command that sends it.
struct RequestWords {
    std::string_view name;
    std::string_view nonZeroMeans = "failure";
};

class AdminLink {
public:
    // Queries the admin port, connects and reads the greeting, each step
    // bounded by the transaction timeout and by until: a step begun near it
    // gets only what is left.  A port query cut short by until, with no
    // reply, finds the daemon down only when nothing holds its UDP port.
    explicit AdminLink(const Deadline &until = Deadline::never());

    // A link on a connection that the daemon has greeted already.
    AdminLink(UniqueFd greeted, std::chrono::milliseconds timeout);

    AdminLink(AdminLink &&) = default;
    AdminLink &operator=(AdminLink &&) = default;

    // Sends the token and the request byte op, reads the answer and closes
    // the connection.  On a link that did not open, what the opening came
    // to.  A link makes one request; its reasons name it in words.
    RequestOutcome request(DaemonOp op, const RequestWords &words);

private:
    bool open();
    bool queryAdminPort(std::chrono::milliseconds bound, bool cut, sockaddr_in &admin);
    bool adminPortIn(const char *reply, size_t n, int daemonPort, sockaddr_in &admin);
    bool noPortReply(int daemonPort, std::chrono::milliseconds bound, bool cut);
    bool queryFailed(Reach reach, std::string why);
    bool greeted();
    bool authenticate();
    bool readTokenPath(std::string &path);
    bool lookUpDaemonOwner();
    bool sendToken(const std::string &path);
    bool readVerdict();
    RequestOutcome ask(DaemonOp op, const RequestWords &words);
    // The bound of the next read: the transaction timeout, or what is left
    // of the link's deadline when that is less.
    std::chrono::milliseconds readBound() const;
    // "within 1000 ms", or "within the 400 ms left of the wait" for bound.
    std::string within(std::chrono::milliseconds bound) const;
    // Closes the connection and keeps what the link came to.
    void end(OpResult result, Reach reach, std::string why);
    // The same, for a step that failed: false.
    bool fail(OpResult result, Reach reach, std::string why);
    // The same for a failure with error: velkd's own when the error says
    // its resources ran out, else the daemon's side.
    bool failWith(OpResult result, int error, std::string why);

    std::chrono::milliseconds timeout_;
    Deadline until_ = Deadline::never();
    UniqueFd conn_;
    sockaddr_in tool_{};    // this end of the admin connection
    sockaddr_in daemon_{};  // the daemon's end
    RequestOutcome outcome_{RESULT_NO_CONNECTION, Reach::OwnFailure, {}};
};

// The admin port in a reply datagram of length bytes: its leading decimal
// number when it holds more than one byte and ends with NUL, else -1.
int parseAdminPortReply(const char *reply, size_t length);

#endif
