/* A program may define functions of the same names as the library's exported
 * ones.  The library's own calls still reach its own code: the program's
 * lockMutex, which always fails, and its getPropertiesDir, which names
 * another directory, change nothing that getDaemonPort() and
 * getDaemonPropertiesDir() return. */
#include <tovi/tovi.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

static int ownCalls = 0;

int lockMutex(toviMutex *lock)
{
    (void)lock;
    ++ownCalls;
    return EINVAL;
}

const char *getPropertiesDir(void)
{
    ++ownCalls;
    return "/nonexistent/properties";
}

int main(void)
{
    int failures = 0;
    int port = getDaemonPort();
    const char *dir = getDaemonPropertiesDir();
    if (port == -1) {
        fprintf(stderr, "getDaemonPort() went through the program's lockMutex: -1\n");
        ++failures;
    }
    if (strcmp(dir, VELK_TEST_PROPERTIES_DIR) != 0) {
        fprintf(stderr, "getDaemonPropertiesDir() is \"%s\", expected \"%s\"\n", dir, VELK_TEST_PROPERTIES_DIR);
        ++failures;
    }
    if (ownCalls != 0) {
        fprintf(stderr, "the library called the program's functions %d times\n", ownCalls);
        ++failures;
    }
    /* The program's own calls reach its own definitions. */
    int before = ownCalls;
    if (lockMutex(NULL) != EINVAL || ownCalls != before + 1) {
        fprintf(stderr, "the program's own lockMutex was not called\n");
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
