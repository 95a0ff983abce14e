// The signal dispositions velkd runs with, and those java gets back.
#ifndef VELKDCTL_SIGNAL_DISPOSITIONS_H
#define VELKDCTL_SIGNAL_DISPOSITIONS_H

#include <signal.h>

// Ignores SIGPIPE and SIGXFSZ, so that velkd carries out its operation
// whatever happens to its progress text (a reader that has gone, a file size
// limit), and sets SIGCHLD to its default, so that the java velkd launches
// can be waited for even when velkd was given SIGCHLD ignored.  Called once,
// first thing in main.
void setSignalDispositions();

// The signals java is launched with at their default disposition: those of
// SIGPIPE and SIGXFSZ that velkd ignores for itself but was not given
// ignored.  A signal the caller of velkd ignored stays ignored for java.
sigset_t javaDefaultSignals();

#endif
