/* Queries of the daemon's service instance, the systemd unit.  The library
 * keeps one connection to systemd for the process, made by the first call
 * and open after it returns; each request to systemd, the connection
 * included, waits at most 10 s, and a call makes several. */
#ifndef TOVI_SERVICE_H
#define TOVI_SERVICE_H

#include <tovi/export.h>

TOVI_BEGIN_DECLS

/* 1 when the instance's state can be read and is not "disabled", else 0. */
TOVI_EXPORT int isServiceEnabled(void) TOVI_NOEXCEPT;

/* The same as isServiceEnabled(). */
TOVI_EXPORT int isDaemonEnabled(void) TOVI_NOEXCEPT;

/* Does nothing and returns 1: the daemon is started through its service. */
TOVI_EXPORT int startDaemon(void) TOVI_NOEXCEPT;

TOVI_END_DECLS

#endif
