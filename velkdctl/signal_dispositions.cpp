#include "signal_dispositions.h"

#include <cstddef>
#include <iterator>

namespace {

// The signals velkd ignores for itself.
const int sOutputSignals[] = {SIGPIPE, SIGXFSZ};

// Whether each of them was ignored already when velkd started.
bool sIgnoredByCaller[std::size(sOutputSignals)];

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
    for (std::size_t i = 0; i < std::size(sOutputSignals); ++i)
        sIgnoredByCaller[i] = setAction(sOutputSignals[i], SIG_IGN);
    setAction(SIGCHLD, SIG_DFL);
}

sigset_t javaDefaultSignals()
{
    sigset_t defaults;
    sigemptyset(&defaults);
    for (std::size_t i = 0; i < std::size(sOutputSignals); ++i)
        if (!sIgnoredByCaller[i])
            sigaddset(&defaults, sOutputSignals[i]);
    return defaults;
}
