/* Uses the client library from C through the shared library: every public
 * header must compile as C11, and the settings, threads, locks, user name and
 * timestamp must work through the exported functions. */
#include <tovi/base64.h>
#include <tovi/tovi.h>
#include <tovi/sasl.h>

#include <errno.h>
#include <pwd.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* A plain int is enough because CHECK runs in the main thread only; the worker functions report
   through atomic flags. */
static int failures = 0;

/* Counts a failure and carries on, so code that needs the checked value, such as a pointer, has to
   test it again itself. The do/while makes the macro one statement, usable in an if without
   braces. */
#define CHECK(condition)                                                      \
    do {                                                                      \
        if (!(condition)) {                                                   \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                       \
        }                                                                     \
    } while (0)

static void pauseBriefly(void)
{
    struct timespec t = {0, 10 * 1000 * 1000};
    nanosleep(&t, NULL);
}

/* Waits at most ten seconds for *flag. */
static int awaitFlag(atomic_int *flag)
{
    /* 1000 pauses of 10 ms make the ten seconds. The flag is loaded once more at the end, so one
       set during the last pause still counts. */
    for (int i = 0; i < 1000 && !atomic_load(flag); ++i)
        pauseBriefly();
    return atomic_load(flag);
}

static int fileExists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

/* Creates each missing parent in turn by cutting the path short at every slash. For "/a/b" the cut
   at index 2 makes "/a", and the terminator at index 4 makes "/a/b". Returns -1 for a path of 4096
   characters or more. */
static int makeDirectories(const char *path)
{
    char partial[4096];
    size_t length = strlen(path);
    if (length >= sizeof partial)
        return -1;
    memcpy(partial, path, length + 1);
    /* Starts at 1 because a cut at a leading slash would leave an empty path, and runs to length
       so that the last component is made too. */
    for (size_t i = 1; i <= length; ++i) {
        if (partial[i] != '/' && partial[i] != '\0')
            continue;
        char kept = partial[i];
        partial[i] = '\0';
        if (mkdir(partial, 0755) != 0 && errno != EEXIST)
            return -1;
        partial[i] = kept;
    }
    return 0;
}

static void checkDirectories(void)
{
    CHECK(strcmp(getInstallDir(), VELK_TEST_INSTALL_DIR) == 0);
    CHECK(strcmp(getLibraryDir(), VELK_TEST_LIBRARY_DIR) == 0);
    CHECK(strcmp(getPropertiesDir(), VELK_TEST_PROPERTIES_DIR) == 0);
    /* Compares pointers, not text: both names must return the very same string. */
    CHECK(getDaemonInstallDir() == getInstallDir());
    CHECK(getDaemonLibraryDir() == getLibraryDir());
    CHECK(getDaemonPropertiesDir() == getPropertiesDir());
}

static void checkSettings(void)
{
    const char *dir = VELK_TEST_PROPERTIES_DIR;
    char velkd[4096], os[4096];
    snprintf(velkd, sizeof velkd, "%s/velkd.properties", dir);
    snprintf(os, sizeof os, "%s/os.properties", dir);
    /* A properties file that is already there must not be overwritten and then removed by the
       test, so in that case nothing is written. */
    if (!VELK_TEST_OWNS_DIRS || fileExists(velkd) || fileExists(os)) {
        fprintf(stderr, "note: the properties directory is not the test's own; checking only the ranges\n");
        CHECK(getDaemonPort() != -1);
        CHECK(getTransactionTimeout() >= 1000);
        return;
    }
    CHECK(makeDirectories(dir) == 0);
    FILE *file = fopen(velkd, "w");
    CHECK(file != NULL);
    if (file == NULL)
        return;
    /* Mixes a comment line, spaces around "=" and one CRLF ending, so the parser has to cope with
       all three. The timeout is written in seconds and returned in milliseconds: 30 becomes 30000. */
    fputs("/* written by the C test */\nDaemonPort = 4000\r\nTransactionTimeout = 30\nDataDir = /var/velk\n", file);
    fclose(file);
    CHECK(getDaemonPort() == 4000);
    CHECK(getTransactionTimeout() == 30000);
    const char *dataDir = getDaemonDataDir();
    CHECK(dataDir != NULL && strcmp(dataDir, "/var/velk") == 0);
    /* A second call must hand out the same pointer, so the string returned earlier is still the
       current one. */
    CHECK(getDaemonDataDir() == dataDir);
    /* If it stayed behind, the next run would find it and check only the ranges. */
    remove(velkd);
}

/* counter is guarded by lock. done is atomic because the main thread polls it without the lock. */
struct Shared {
    toviMutex *lock;
    int counter;
    atomic_int done;
};

static void *incrementUnderTheLock(void *arg)
{
    struct Shared *shared = arg;
    if (lockMutex(shared->lock) == 0) {
        ++shared->counter;
        unlockMutex(shared->lock);
    }
    /* Set even when locking failed, so the main thread does not wait the full ten seconds; counter
       then stays 0 and its check fails. */
    atomic_store(&shared->done, 1);
    return NULL;
}

static atomic_int cancelled;

static void markCancelled(void *arg)
{
    (void)arg;
    atomic_store(&cancelled, 1);
}

static void *sleepUntilCancelled(void *arg)
{
    /* The handler runs when the thread is cancelled inside sleep, a cancellation point. pop(0)
       drops it without running it, so a thread that sleeps through all 60 rounds leaves cancelled
       at 0. */
    pthread_cleanup_push(markCancelled, arg);
    for (int i = 0; i < 60; ++i)
        sleep(1);
    pthread_cleanup_pop(0);
    return NULL;
}

static void checkThreadsAndLocks(void)
{
    /* Static, so it starts zeroed and still exists if the worker outlives this function. */
    static struct Shared shared;
    shared.lock = newMutex();
    CHECK(shared.lock != NULL);
    if (shared.lock == NULL)
        return;
    /* Taken before the worker exists, so the worker has to block on it; counter must still be 0
       after the pause. */
    CHECK(lockMutex(shared.lock) == 0);
    toviThread *worker = createThread(incrementUnderTheLock, &shared);
    CHECK(worker != NULL);
    pauseBriefly();
    CHECK(shared.counter == 0);
    CHECK(unlockMutex(shared.lock) == 0);
    CHECK(awaitFlag(&shared.done));
    CHECK(lockMutex(shared.lock) == 0);
    CHECK(shared.counter == 1);
    CHECK(unlockMutex(shared.lock) == 0);
    /* The handle is the caller's to free, and the mutex goes only after the worker has set done,
       when it no longer uses the lock. */
    free(worker);
    deleteMutex(shared.lock);
    deleteMutex(NULL);

    toviThread *sleeper = createThread(sleepUntilCancelled, NULL);
    CHECK(sleeper != NULL);
    if (sleeper != NULL) {
        CHECK(destroyThread(sleeper) == 0);
        /* Cancelling only requests the end of the thread, so its cleanup handler may run a little
           later. */
        CHECK(awaitFlag(&cancelled));
        free(sleeper);
    }
}

static void checkUserName(void)
{
    char *name = getUserName();
    /* Looked up after getUserName because getpwuid returns static storage that another lookup may
       overwrite. A user without an entry must give NULL. */
    struct passwd *entry = getpwuid(geteuid());
    if (entry == NULL) {
        CHECK(name == NULL);
    } else {
        CHECK(name != NULL && strcmp(name, entry->pw_name) == 0);
    }
    free(name);
}

/* The clock getTimestamp reads, as its text.  time() may answer from a
 * coarser clock that lags it by a tick at a second boundary, so it cannot
 * bracket the reading. */
static void formatRealtime(char *text, size_t size)
{
    struct timespec now = {0, 0};
    CHECK(clock_gettime(CLOCK_REALTIME, &now) == 0);
    time_t seconds = now.tv_sec;
    struct tm fields;
    strftime(text, size, "%Y%m%d%H%M%SZ", gmtime_r(&seconds, &fields));
}

static void checkTimestamp(void)
{
    char before[32], after[32];
    formatRealtime(before, sizeof before);
    char *stamp = getTimestamp();
    formatRealtime(after, sizeof after);
    CHECK(stamp != NULL);
    if (stamp == NULL)
        return;
    CHECK(strlen(stamp) == 15);
    /* Both texts have fixed width, 14 digits and a "Z", with the largest unit first, so strcmp
       orders them by time. The stamp may equal either bound when all fall in one second. */
    CHECK(strcmp(before, stamp) <= 0 && strcmp(stamp, after) <= 0);
    free(stamp);
}

int main(void)
{
    checkDirectories();
    checkSettings();
    checkThreadsAndLocks();
    checkUserName();
    checkTimestamp();
    /* The exit status carries the result: 1 if at least one CHECK failed, however many did. */
    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    puts("all checks passed");
    return 0;
}
