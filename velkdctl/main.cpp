// velkd: starts, stops, queries and reconfigures the Tesmar daemon.  One
// command word, one operation, one line of output, and the operation's
// result as the exit status.
#include <cstdio>

#include "commands.h"

namespace {

void usage()
{
    std::fprintf(stderr, "%s",
                 "Usage: velkd change-detect | disable | enable | is-enabled | reload | restart | start | status | stop\n");
}

void invalidArg(const char *word)
{
    if (word != nullptr)
        std::fprintf(stderr, "Invalid argument '%s'\n", word);
    usage();
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        usage();
        return RESULT_USAGE;
    }
    DaemonOp op = stringToDaemonOp(argv[1]);
    if (op == OP_NONE) {
        invalidArg(argv[1]);
        return RESULT_USAGE;
    }
    return doOp(op);
}
