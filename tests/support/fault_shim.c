/* Loaded into velkd with LD_PRELOAD by the tests of velkd's own failures:
 * each variable set makes one kind of call fail.
 *
 *   VELK_FAIL_ALLOCATION=N  the Nth allocation (malloc, calloc, realloc and
 *                           the aligned ones, counted from 1 once the C
 *                           library is set up and before velkd's own
 *                           initialisers) returns null with ENOMEM; 0
 *                           fails none
 *   VELK_ALLOCATION_COUNT=F at exit, the number of allocations made is
 *                           written to the file F
 *   VELK_FAIL_CONNECT=E     every connect of a stream socket fails with
 *                           errno E
 *   VELK_FAIL_STREAM_RECV=E the first recv on a stream socket (the
 *                           greeting) fails with errno E
 *   VELK_COUNT_OPENS_OF=P   at exit, the number of opens of the file P (by
 *   VELK_OPEN_COUNT=F       exactly that name) is written to the file F
 *
 * The shim takes itself and its variables out of the environment as it
 * starts, so that what velkd launches runs as usual.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dlfcn.h>

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *p, size_t size);
extern void *__libc_memalign(size_t alignment, size_t size);

static long sCount;
static long sFailAt = -1;  /* -1: not counting yet */
static long sFailConnect;
static long sFailStreamRecv;
static char sCountFile[4096];
static long sOpens;
static char sOpenedFile[4096];
static char sOpenCountFile[4096];

static long envNumber(const char *name)
{
    const char *text = getenv(name);
    return text != NULL ? strtol(text, NULL, 10) : 0;
}

__attribute__((constructor)) static void startCounting(void)
{
    const char *file = getenv("VELK_ALLOCATION_COUNT");
    if (file != NULL)
        strncpy(sCountFile, file, sizeof sCountFile - 1);
    const char *opened = getenv("VELK_COUNT_OPENS_OF");
    const char *openCount = getenv("VELK_OPEN_COUNT");
    if (opened != NULL && openCount != NULL) {
        strncpy(sOpenedFile, opened, sizeof sOpenedFile - 1);
        strncpy(sOpenCountFile, openCount, sizeof sOpenCountFile - 1);
    }
    sFailConnect = envNumber("VELK_FAIL_CONNECT");
    sFailStreamRecv = envNumber("VELK_FAIL_STREAM_RECV");
    const long failAt = envNumber("VELK_FAIL_ALLOCATION");
    const char *const names[] = {"LD_PRELOAD",          "VELK_ALLOCATION_COUNT", "VELK_FAIL_CONNECT",
                                 "VELK_FAIL_STREAM_RECV", "VELK_FAIL_ALLOCATION",  "VELK_COUNT_OPENS_OF",
                                 "VELK_OPEN_COUNT"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        unsetenv(names[i]);
    sFailAt = failAt;
}

/* Whether this allocation is the one to fail. */
static int failsNow(void)
{
    if (sFailAt < 0)
        return 0;
    ++sCount;
    if (sFailAt > 0 && sCount == sFailAt) {
        errno = ENOMEM;
        return 1;
    }
    return 0;
}

void *malloc(size_t size)
{
    return failsNow() ? NULL : __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    return failsNow() ? NULL : __libc_calloc(count, size);
}

void *realloc(void *p, size_t size)
{
    return failsNow() ? NULL : __libc_realloc(p, size);
}

void *memalign(size_t alignment, size_t size)
{
    return failsNow() ? NULL : __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size)
{
    return failsNow() ? NULL : __libc_memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size)
{
    if (failsNow())
        return ENOMEM;
    void *p = __libc_memalign(alignment, size);
    if (p == NULL)
        return ENOMEM;
    *out = p;
    return 0;
}

/* Writes count to file, if it is named. */
static void writeNumber(const char *file, long count)
{
    if (file[0] == '\0')
        return;
    char text[32];
    int n = snprintf(text, sizeof text, "%ld\n", count);
    int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        if (n > 0 && write(fd, text, (size_t)n) < 0) {
        }
        close(fd);
    }
}

__attribute__((destructor)) static void writeCounts(void)
{
    writeNumber(sCountFile, sCount);
    writeNumber(sOpenCountFile, sOpens);
}

static int isStream(int fd)
{
    int type = 0;
    socklen_t len = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
}

/* The next definition of name, as the function pointer *out. */
static void findNext(const char *name, void *out)
{
    void *next = dlsym(RTLD_NEXT, name);
    memcpy(out, &next, sizeof next);
}

int connect(int fd, __CONST_SOCKADDR_ARG addr, socklen_t len)
{
    static int (*real)(int, __CONST_SOCKADDR_ARG, socklen_t);
    if (real == NULL)
        findNext("connect", &real);
    if (sFailConnect > 0 && isStream(fd)) {
        errno = (int)sFailConnect;
        return -1;
    }
    return real(fd, addr, len);
}

ssize_t recv(int fd, void *buf, size_t len, int flags)
{
    static ssize_t (*real)(int, void *, size_t, int);
    static int failed;
    if (real == NULL)
        findNext("recv", &real);
    if (sFailStreamRecv > 0 && !failed && isStream(fd)) {
        failed = 1;
        errno = (int)sFailStreamRecv;
        return -1;
    }
    return real(fd, buf, len, flags);
}

/* Counts the opens of the file watched; the real open does the rest. */
static void countOpen(const char *path)
{
    if (sOpenedFile[0] != '\0' && path != NULL && strcmp(path, sOpenedFile) == 0)
        ++sOpens;
}

/* The mode argument, which comes only with flags that create a file. */
#define MODE_OF(flags, last)                                \
    mode_t mode = 0;                                        \
    if (((flags) & (O_CREAT | O_TMPFILE)) != 0) {           \
        va_list args;                                       \
        va_start(args, last);                               \
        mode = (mode_t)va_arg(args, int);                   \
        va_end(args);                                       \
    }

int open(const char *path, int flags, ...)
{
    static int (*real)(const char *, int, ...);
    if (real == NULL)
        findNext("open", &real);
    MODE_OF(flags, flags)
    countOpen(path);
    return real(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    static int (*real)(const char *, int, ...);
    if (real == NULL)
        findNext("open64", &real);
    MODE_OF(flags, flags)
    countOpen(path);
    return real(path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...)
{
    static int (*real)(int, const char *, int, ...);
    if (real == NULL)
        findNext("openat", &real);
    MODE_OF(flags, flags)
    countOpen(path);
    return real(dir, path, flags, mode);
}
