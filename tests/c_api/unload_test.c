/* A program that loads and unloads the library again and again: each cycle
 * reads the settings (which makes the configuration lock and, where a
 * properties file sets it, copies the data directory) and unloads the
 * library.  The heap must not grow with the cycles.  Exits 77 (skipped)
 * under the sanitizers, whose allocator the C library's counts do not see. */
#include <dlfcn.h>
#include <errno.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

enum { kWarmUp = 50, kCycles = 1000 };
/* Well below the configuration lock alone (a 40-byte mutex) a cycle. */
enum { kMostGrowthBytes = 8 * kCycles };

typedef int (*IntGetter)(void);
typedef const char *(*TextGetter)(void);

static size_t heapInUse(void)
{
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

/* One cycle: load, read, unload.  0 when it went as it should. */
static int loadReadUnload(const char *library, const char *dataDir)
{
    void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    IntGetter port = (IntGetter)(size_t)dlsym(handle, "getDaemonPort");
    TextGetter dir = (TextGetter)(size_t)dlsym(handle, "getDaemonDataDir");
    int bad = port == NULL || dir == NULL || port() == -1;
    if (!bad && dataDir != NULL) {
        const char *got = dir();
        bad = got == NULL || strcmp(got, dataDir) != 0;
    }
    if (dlclose(handle) != 0) {
        fprintf(stderr, "dlclose: %s\n", dlerror());
        bad = 1;
    }
    return bad;
}

/* Writes a velkd.properties that sets DataDir, where the properties
 * directory is the test's own and holds no file yet: the value, or NULL. */
/* Makes path and the directories above it, as mkdir -p does: 1 once they
   all are there. */
static int makeDirectories(const char *path)
{
    char dir[4096];
    if (strlen(path) >= sizeof dir)
        return 0;
    strcpy(dir, path);
    for (char *slash = strchr(dir + 1, '/');; slash = strchr(slash + 1, '/')) {
        if (slash != NULL)
            *slash = '\0';
        if (mkdir(dir, 0755) != 0 && errno != EEXIST)
            return 0;
        if (slash == NULL)
            return 1;
        *slash = '/';
    }
}

static const char *writeDataDir(char *path, size_t size)
{
    const char *dataDir = "/var/lib/velk-unload-test";
    struct stat st;
    snprintf(path, size, "%s/velkd.properties", VELK_TEST_PROPERTIES_DIR);
    char os[4096];
    snprintf(os, sizeof os, "%s/os.properties", VELK_TEST_PROPERTIES_DIR);
    if (!VELK_TEST_OWNS_DIRS || stat(path, &st) == 0 || stat(os, &st) == 0)
        return NULL;
    if (!makeDirectories(VELK_TEST_PROPERTIES_DIR))
        return NULL;
    FILE *file = fopen(path, "w");
    if (file == NULL)
        return NULL;
    fprintf(file, "DataDir = %s\n", dataDir);
    fclose(file);
    return dataDir;
}

int main(void)
{
    if (VELK_TEST_SANITIZED) {
        fprintf(stderr, "skipped: the sanitizers keep the allocator to themselves\n");
        return 77;
    }
    char properties[4200];
    const char *dataDir = writeDataDir(properties, sizeof properties);
    if (dataDir == NULL)
        fprintf(stderr, "note: no DataDir written; only the configuration lock is counted\n");
    int failed = 0;
    for (int i = 0; i < kWarmUp && !failed; ++i)
        failed = loadReadUnload(TOVI_LIBRARY, dataDir);
    const size_t before = heapInUse();
    for (int i = 0; i < kCycles && !failed; ++i)
        failed = loadReadUnload(TOVI_LIBRARY, dataDir);
    const size_t after = heapInUse();
    if (dataDir != NULL)
        remove(properties);
    if (failed) {
        fprintf(stderr, "FAIL: a cycle did not load, read or unload\n");
        return 1;
    }
    const long growth = (long)after - (long)before;
    printf("heap in use grew by %ld bytes over %d cycles\n", growth, kCycles);
    if (growth >= kMostGrowthBytes) {
        fprintf(stderr, "FAIL: %ld bytes lost over %d load and unload cycles\n", growth, kCycles);
        return 1;
    }
    return 0;
}
