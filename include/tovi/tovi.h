/*
 * tovi: the client library of the Tesmar daemon.
 *
 * Conventions that hold for every function declared under tovi/:
 *  - Every function has C linkage and never lets a C++ exception escape.
 *  - Text returned as "const char *" belongs to the library until it is
 *    unloaded (dlclose, or the end of the process); callers neither change
 *    nor free it.
 *  - Text, blobs and handles returned as non-const pointers are new and
 *    belong to the caller, who releases them with free() (locks with
 *    deleteMutex()).  Each declaration says which applies.
 *  - Failures come back as a null pointer, -1, or the thread library's
 *    error number, as each declaration says; nothing is printed or logged.
 *  - No pointer argument may be null unless its declaration says so.
 */
#ifndef TOVI_TOVI_H
#define TOVI_TOVI_H

#include <tovi/base64.h>
#include <tovi/config.h>
#include <tovi/connect.h>
#include <tovi/port.h>
#include <tovi/service.h>

#endif
