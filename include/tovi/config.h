/* Settings of the daemon and its installation, with their defaults.  The
 * properties files are read under one lock whenever an accessor finds its
 * own setting not set, and each such read stores every setting it finds:
 * while no file sets DataDir, every getDaemonDataDir call reads them again,
 * and later calls of the other two see what it found.  Numbers are read as
 * atoi() reads them, so a value without leading digits is 0, not the
 * default.  A file that is absent, not a regular file or not readable for
 * this user counts as empty; a read that fails otherwise (no descriptor or
 * memory left) stores nothing, and the next call reads again.  Fork
 * handlers keep the lock usable in a child. */
#ifndef TOVI_CONFIG_H
#define TOVI_CONFIG_H

#include <tovi/export.h>

TOVI_BEGIN_DECLS

/* The daemon's UDP port (DaemonPort, default 3809); -1 only when the
 * configuration lock cannot be had and nothing was stored yet. */
TOVI_EXPORT int getDaemonPort(void) TOVI_NOEXCEPT;

/* The transaction timeout in milliseconds (TransactionTimeout, in seconds in
 * the file, at least 1000 ms, default 10000 ms); -1 as for getDaemonPort. */
TOVI_EXPORT int getTransactionTimeout(void) TOVI_NOEXCEPT;

/* The data directory (DataDir), or null when no properties file sets it.
 * Owned by the library, and valid until the library is unloaded. */
TOVI_EXPORT const char *getDaemonDataDir(void) TOVI_NOEXCEPT;

/* The daemon's install, library and properties directories.  Constant text
 * owned by the library; the same pointer on every call. */
TOVI_EXPORT const char *getDaemonInstallDir(void) TOVI_NOEXCEPT;
TOVI_EXPORT const char *getDaemonLibraryDir(void) TOVI_NOEXCEPT;
TOVI_EXPORT const char *getDaemonPropertiesDir(void) TOVI_NOEXCEPT;

/* The built-in directories the three above are cached from.  Constant text. */
TOVI_EXPORT const char *getInstallDir(void) TOVI_NOEXCEPT;
TOVI_EXPORT const char *getLibraryDir(void) TOVI_NOEXCEPT;
TOVI_EXPORT const char *getPropertiesDir(void) TOVI_NOEXCEPT;

TOVI_END_DECLS

#endif
