// One request to the running daemon over the loopback
// interface.  Opening an AdminLink asks the daemon's UDP port for its admin
// port, connects and reads the greeting; request() proves the tool with the
// token, sends the request byte and reads the answer.  The link returns
// what happened and why; it prints nothing.
#ifndef VELKDCTL_ADMIN_REQUEST_H
#define VELKDCTL_ADMIN_REQUEST_H

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "daemon_op.h"
#include "unique_fd.h"

// How far a request got, as the daemon's side showed it.
enum class Reach {
    Answered,    // the daemon answered the request byte (0 or not)
    Down,        // nothing took it: the port query was refused or went
                 // unanswered, the admin port refused the connection, or
                 // the connection reached only itself
    Present,     // the admin port (or the UDP port) took it and the daemon
                 // did not see it through: busy, silent, a bad reply, the
                 // token refused or unreadable, its owner unknown
    OwnFailure,  // velkd's own socket, memory or descriptors failed: this
                 // tells nothing about the daemon
};

struct RequestOutcome {
    OpResult result;  // RESULT_OK, RESULT_FAILED (the daemon answered
                      // non-zero), RESULT_NO_CONNECTION or RESULT_AUTH_FAILED
    Reach reach;
    std::string why;  // what went wrong, for the administrator; empty when
                      // the daemon answered 0.  Bytes the daemon sent are
                      // escaped; nothing read from the token file is in it.
};

class AdminLink {
public:
    // Queries the admin port, connects and reads the greeting, each step
    // bounded by the transaction timeout.
    AdminLink();

    // A link on a connection that the daemon has greeted already.
    AdminLink(UniqueFd greeted, std::chrono::milliseconds timeout);

    AdminLink(AdminLink &&) = default;
    AdminLink &operator=(AdminLink &&) = default;

    // Sends the token and the request byte op, reads the answer and closes
    // the connection.  On a link that did not open, what the opening came
    // to.  A link makes one request.
    RequestOutcome request(DaemonOp op);

private:
    bool open();
    bool authenticate();
    RequestOutcome ask(DaemonOp op);
    bool fail(OpResult result, Reach reach, std::string why);

    std::chrono::milliseconds timeout_;
    UniqueFd conn_;
    sockaddr_in tool_{};    // this end of the admin connection
    sockaddr_in daemon_{};  // the daemon's end
    RequestOutcome failure_{RESULT_NO_CONNECTION, Reach::OwnFailure, {}};
};

// The admin port in a reply datagram of length bytes: its leading decimal
// number when it holds more than one byte and ends with NUL, else -1.
int parseAdminPortReply(const char *reply, size_t length);

// bytes with every byte that is not printable ASCII (and the backslash)
// written as \xHH, for a line on a terminal.
std::string printableBytes(const std::string &bytes);

#endif
