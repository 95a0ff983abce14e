/* Threads, locks, the effective user's name and a UTC timestamp. */
#ifndef TOVI_PORT_H
#define TOVI_PORT_H

#include <pthread.h>
#include <tovi/export.h>

TOVI_BEGIN_DECLS

/* A thread handle holds the identifier of a detached thread. */
typedef pthread_t toviThread;
/* A lock is a default (normal, non-recursive, process-private) mutex. */
typedef pthread_mutex_t toviMutex;

/* Starts start(arg) in a new detached thread.  Returns a new handle that the
 * caller releases with free(), or null when no handle or thread can be had. */
TOVI_EXPORT toviThread *createThread(void *(*start)(void *), void *arg) TOVI_NOEXCEPT;

/* Asks the thread to cancel and returns at once: 0, or the thread library's
 * error number.  The handle stays the caller's to free(). */
TOVI_EXPORT int destroyThread(toviThread *handle) TOVI_NOEXCEPT;

/* A new unlocked lock, or null when memory is exhausted.  End it with
 * deleteMutex(). */
TOVI_EXPORT toviMutex *newMutex(void) TOVI_NOEXCEPT;

/* Destroys an unlocked lock and frees it; null is ignored. */
TOVI_EXPORT void deleteMutex(toviMutex *lock) TOVI_NOEXCEPT;

/* 0 once held (or released), otherwise the thread library's error number.
 * The lock must come from newMutex(); null is not allowed. */
TOVI_EXPORT int lockMutex(toviMutex *lock) TOVI_NOEXCEPT;
TOVI_EXPORT int unlockMutex(toviMutex *lock) TOVI_NOEXCEPT;

/* The login name of the effective user, new text the caller frees, or null
 * when the user has no password entry or memory is exhausted.  Safe in
 * several threads. */
TOVI_EXPORT char *getUserName(void) TOVI_NOEXCEPT;

/* The current UTC time as "YYYYMMDDhhmmssZ" in a new 16-byte block the caller
 * frees, or null when the clock reads 0, cannot be broken down or is past
 * the year 9999, or memory is exhausted.  Safe in several threads. */
TOVI_EXPORT char *getTimestamp(void) TOVI_NOEXCEPT;

TOVI_END_DECLS

#endif
