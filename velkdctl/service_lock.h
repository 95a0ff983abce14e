// One svcStart or svcStop at a time for a daemon.  Run as root, velkd holds
// an exclusive lock on a file of its own under /run while it starts or
// stops the daemon, so that two launches at once cannot start two javas and
// a start cannot slip into a stop.  Only root can make the file, so no other
// user can hold the lock against root.
#ifndef VELKDCTL_SERVICE_LOCK_H
#define VELKDCTL_SERVICE_LOCK_H

#include <chrono>
#include <string>

#include "unique_fd.h"

// The directory of the lock files, made by root with mode 0755.
extern const char *const kServiceLockDir;

// The lock file's name for the daemon whose properties directory is
// propertiesDir: the directory escaped into one file name, so that each
// installation (and each test build) has a lock of its own.
std::string serviceLockName(const std::string &propertiesDir);

// A lock taken, or why it was not.
struct ServiceLock {
    UniqueFd file;        // holds the lock while open; never inherited by java
    std::string failure;  // empty when held

    bool held() const { return file.valid(); }
};

// Takes the lock on name in directory, making both when they are missing,
// and waits at most within while another process holds it.  The directory
// must be root's and writable by root alone, the file a regular file of
// root's with one link and no access for anyone else; anything else (a
// symbolic link, a FIFO, someone else's file) is refused.
ServiceLock takeServiceLock(const std::string &directory, const std::string &name, std::chrono::milliseconds within);

#endif
