// Operation codes and results shared by the command table, the messages and
// the admin protocol, where an operation's code is also its request byte.
#ifndef VELKDCTL_DAEMON_OP_H
#define VELKDCTL_DAEMON_OP_H

enum DaemonOp : int {
    OP_NONE = 0,  // a word that is not a command
    OP_CHANGE_DETECT = 1,
    OP_DISABLE = 2,
    OP_ENABLE = 3,
    OP_IS_ENABLED = 5,
    OP_RELOAD = 6,
    OP_RESTART = 7,
    OP_START = 8,
    OP_STATUS = 9,
    OP_STOP = 10,
    OP_SVC_START = 11,
    OP_SVC_STOP = 12,
};

// The outcome of an operation, and the process exit status.
enum OpResult : int {
    RESULT_OK = 0,
    RESULT_FAILED = 1,
    RESULT_USAGE = 2,  // main's own: no word, two words, or an unknown word
    RESULT_NOT_RUNNING = 3,
    RESULT_NO_CONNECTION = 4,
    RESULT_AUTH_FAILED = 5,
};

#endif
