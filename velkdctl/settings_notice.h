// A properties file that is there but is not read (not a regular file, not
// readable for this user) leaves its settings at their defaults: velkd then
// talks to the default port.  velkd says so, one line on standard error per
// file, whatever the command.
#ifndef VELKDCTL_SETTINGS_NOTICE_H
#define VELKDCTL_SETTINGS_NOTICE_H

// Reads the settings now, and writes "velkd: <path>: <why>; its settings are
// not used" for each properties file passed over, then and at any later
// load, once per file.
void readSettingsAndSayWhatIsPassedOver();

#endif
