// velkd: starts, stops, queries and reconfigures the Tesmar daemon.  One
// command word, one operation, one line of output, and the operation's
// result as the exit status.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>

#include <tovi/config.h>

#include "commands.h"
#include "failure_reason.h"
#include "messages.h"
#include "service_lock.h"
#include "signal_dispositions.h"

namespace {

void usage()
{
    std::fprintf(stderr, "%s", usageText().c_str());
}

void invalidArg(const char *word)
{
    if (word != nullptr)
        std::fprintf(stderr, "Invalid argument '%s'\n", word);
    usage();
}

// A standard descriptor that is not open would go to the first socket or
// file velkd opens: the progress text would be written into the admin
// connection, and java would inherit the socket as its output.  Each one
// that is missing is opened on /dev/null, which takes its number.
void openStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
        if (opened >= 0 && opened != fd)
            ::close(opened);
    }
}

// How long svcStart and svcStop wait for another one of them to finish:
// the seconds of their own wait.  Nothing for the other operations.
std::optional<std::chrono::seconds> serviceLockWait(DaemonOp op)
{
    using namespace std::chrono_literals;
    switch (op) {
    case OP_SVC_START: return 30s;
    case OP_SVC_STOP: return 20s;
    default: return std::nullopt;
    }
}

// Runs op; svcStart and svcStop, run by root, only once they hold the
// daemon's service lock.  A lock not had in time fails the operation
// before it has done anything, with the operation's own texts.
OpResult runCommand(DaemonOp op)
{
    const std::optional<std::chrono::seconds> wait = serviceLockWait(op);
    if (!wait || ::geteuid() != 0)
        return doOp(op);
    const ServiceLock lock = takeServiceLock(kServiceLockDir, serviceLockName(getDaemonPropertiesDir()), *wait);
    if (lock.held())
        return doOp(op);
    const DaemonOp says = op == OP_SVC_START ? OP_START : OP_STOP;
    writeInitialMessage(says);
    noteFailure(lock.failure);
    writeFinalMessage(says, RESULT_FAILED);
    return RESULT_FAILED;
}

}  // namespace

int main(int argc, char **argv)
{
    openStandardDescriptors();
    setSignalDispositions();
    if (argc != 2) {
        usage();
        return RESULT_USAGE;
    }
    DaemonOp op = stringToDaemonOp(argv[1]);
    if (op == OP_NONE) {
        invalidArg(argv[1]);
        return RESULT_USAGE;
    }
    return runCommand(op);
}
