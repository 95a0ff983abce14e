// Namespaces of a test process's own, entered before its tests run, so that
// tests run side by side without seeing each other: a mount namespace in
// which every directory that tests write and would share (the build's
// properties, install and library directories, /tmp and /run, where velkd
// as root keeps its service locks) is a fresh empty tmpfs; a network
// namespace whose loopback no other test binds, so that fixed ports never
// collide; and a PID namespace whose /proc lists only the test's own
// processes and whose end ends them all.
// As root the namespaces are made directly; as another user inside a user
// namespace that maps only that user (and its group).  velkd, the daemon
// doubles and whatever else a test starts inherit them.
#ifndef TESTS_SUPPORT_PRIVATE_NAMESPACES_H
#define TESTS_SUPPORT_PRIVATE_NAMESPACES_H

#include <string>

// Enters the namespaces; the calling process must not have started a thread
// yet.  The process forks once: the parent stays behind to wait for the
// child, PID 1 of the new PID namespace, and leaves with its exit status;
// only the child returns.  The result is "" once the child runs in all of
// them, or why it does not (then nothing may be taken to be private).  A
// build whose directories lie outside its tree has nothing to make
// private: nothing is entered and the result is "".
std::string enterPrivateNamespaces();

#endif
