#include "signal_dispositions.h"

namespace {

// The signals velkd ignores for itself.
const int sOutputSignals[] = {SIGPIPE, SIGXFSZ};

// Those of them that were ignored already when velkd started.
sigset_t sIgnoredByCaller;

// Sets the action of signal and tells whether it was ignored before.
bool setAction(int signal, void (*handler)(int))
{
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    struct sigaction old{};
    if (::sigaction(signal, &action, &old) != 0)
        return false;
    return (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN;
}

}  // namespace

void setSignalDispositions()
{
    sigemptyset(&sIgnoredByCaller);
    for (int signal : sOutputSignals)
        if (setAction(signal, SIG_IGN))
            sigaddset(&sIgnoredByCaller, signal);
    setAction(SIGCHLD, SIG_DFL);
}

sigset_t javaDefaultSignals()
{
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : sOutputSignals)
        if (sigismember(&sIgnoredByCaller, signal) != 1)
            sigaddset(&defaults, signal);
    return defaults;
}
