/* A threaded client of the library that forks: four threads read the data
 * directory in a loop (no properties file sets it, so every call reloads the
 * settings under the library's lock) while the main thread forks, and each
 * child asks for the daemon port.  Every child must finish; one that forked
 * while a thread held the lock would wait for it for ever.  Children are
 * waited for with a bound and killed by their PID when it runs out; the
 * first one that does not finish ends the test. */
#include <tovi/tovi.h>

#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kThreads = 4, kForks = 40, kChildBoundMs = 5000 };

static atomic_int stop;

static void *readDataDirInALoop(void *arg)
{
    (void)arg;
    while (!atomic_load(&stop))
        (void)getDaemonDataDir();
    return NULL;
}

static void sleepMs(long ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000 * 1000};
    nanosleep(&t, NULL);
}

/* 1 when the child exited 0 within the bound; it is killed otherwise. */
static int childFinished(pid_t child)
{
    for (int waited = 0; waited < kChildBoundMs; waited += 5) {
        int status = 0;
        pid_t w = waitpid(child, &status, WNOHANG);
        if (w == child)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (w < 0)
            return 0;
        sleepMs(5);
    }
    kill(child, SIGKILL);
    waitpid(child, NULL, 0);
    return 0;
}

int main(void)
{
    pthread_t threads[kThreads];
    for (int i = 0; i < kThreads; ++i)
        if (pthread_create(&threads[i], NULL, readDataDirInALoop, NULL) != 0) {
            fprintf(stderr, "no thread\n");
            return 1;
        }
    sleepMs(50);

    int finished = 0;
    for (; finished < kForks; ++finished) {
        pid_t child = fork();
        if (child == 0)
            _exit(getDaemonPort() > 0 ? 0 : 1);
        if (child < 0 || !childFinished(child))
            break;
    }

    atomic_store(&stop, 1);
    for (int i = 0; i < kThreads; ++i)
        pthread_join(threads[i], NULL);
    if (finished != kForks) {
        fprintf(stderr, "child %d of %d did not finish within %d ms\n", finished + 1, kForks, kChildBoundMs);
        return 1;
    }
    return 0;
}
