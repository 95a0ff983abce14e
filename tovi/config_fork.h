// The configuration lock across a fork: held from before the fork until
// parent and child each release their copy, so that no child starts with a
// lock that another thread of its parent held.  The shared library installs
// them as fork handlers (fork_handlers.cpp); velkd, with one thread, does
// without.
#ifndef TOVI_CONFIG_FORK_H
#define TOVI_CONFIG_FORK_H

namespace tovi {

void lockConfigForFork() noexcept;
void unlockConfigAfterFork() noexcept;

}  // namespace tovi

#endif
