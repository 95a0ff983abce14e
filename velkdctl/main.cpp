// velkd: starts, stops, queries and reconfigures the Tesmar daemon.  One
// command word, one operation, one line of output, and the operation's
// result as the exit status.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "commands.h"
#include "run_settings.h"
#include "signal_dispositions.h"

namespace {

void usage()
{
    writeUsage();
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

// Memory kept back for the moment it runs out: throwing std::bad_alloc
// needs a little of it, and a C++ runtime that could not set aside its own
// emergency reserve at start-up (a process started with next to no memory)
// would otherwise have to terminate.  The first allocation that fails gives
// it back and throws, and the row ends as any own failure does.
void *sReserve = nullptr;

void giveBackTheReserveAndThrow()
{
    std::free(sReserve);
    sReserve = nullptr;
    throw std::bad_alloc();
}

// The reserve is the heap's first block, taken without the usual padding of
// the heap, so that it can be had even where the heap could not grow by much.
void keepAReserveForRunningOut()
{
    const int usualPad = 128 * 1024;  // the C library's default
    mallopt(M_TOP_PAD, 0);
    sReserve = std::malloc(4096);
    mallopt(M_TOP_PAD, usualPad);
    std::set_new_handler(giveBackTheReserveAndThrow);
}

}  // namespace

int main(int argc, char **argv)
{
    keepAReserveForRunningOut();
    openStandardDescriptors();
    // Each text goes out whole as it is written, progress text and outcome
    // one write each, with no buffer for standard output to make.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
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
    readRunSettings();
    return doOp(op);
}
