// The one line on standard error that says why an operation did not go
// well: "velkd: <why>".  Standard output keeps only the outcome texts that
// scripts read.
#ifndef VELKDCTL_REASON_LINE_H
#define VELKDCTL_REASON_LINE_H

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "reason_limit.h"

// A reason longer than kReasonLimit is cut there and ends in kCutMark.
inline constexpr std::string_view kCutMark = " [cut]";

// Writes "velkd: " and why, every byte that is not printable ASCII (and the
// backslash) as \xHH, cut to kReasonLimit, and a line end.  Much of why
// comes from outside (the daemon's bytes, the service manager's texts,
// paths, the environment): no byte of it can start a second line or reach
// the terminal as a control sequence.  Allocates nothing, so that it can
// say that memory ran out.
void writeReasonLine(std::string_view why) noexcept;

// The same for a reason in pieces, written one after the other.
void writeReasonLine(std::initializer_list<std::string_view> pieces) noexcept;

// bytes as writeReasonLine writes them, uncut.
std::string printableBytes(std::string_view bytes);

#endif
