// Why an operation failed.  Standard output carries only the outcome texts
// that scripts read; the reason goes to standard error as one line,
// "velkd: <why>", written right after a "Failed" outcome (and after any
// outcome of exit status 4 or 5).  Success and a plain "Not running" from
// status say nothing there.
#ifndef VELKDCTL_FAILURE_REASON_H
#define VELKDCTL_FAILURE_REASON_H

#include <string>

// Notes why the operation failed; a later note replaces an earlier one, so
// the step closest to the outcome speaks.  The text has no "velkd: " prefix
// and no line end.
void noteFailure(std::string why);

// The reason noted last, or empty.
const std::string &failureReason();

// Writes "velkd: <why>\n" to standard error when a reason was noted and
// forgets it; nothing otherwise.
void writeFailureReason();

// Forgets the reason noted, as a step that succeeded after an earlier
// failure must (a wait that ended well).
void clearFailure();

#endif
