// velkd's settings, read once per run before the command's row.  A
// properties file that is there but is not read (not a regular file, not
// readable for this user) leaves its settings at their defaults, and velkd
// then talks to the default port: velkd says so, one line on standard error
// per file, whatever the command.  A file velkd could not read for a reason
// of its own (no descriptor or memory left, an I/O error) fails the row.
#ifndef VELKDCTL_RUN_SETTINGS_H
#define VELKDCTL_RUN_SETTINGS_H

#include <optional>
#include <string>

// Reads the settings, and writes "velkd: <path>: <why>; its settings are not
// used" for each properties file passed over.
void readRunSettings() noexcept;

// Why the settings of this run are not what the files say ("velkd could
// not read its settings: /etc/velk/velkd.properties: Too many open files"),
// or nothing when they were read whole.
std::optional<std::string> runSettingsUnread();

#endif
