/* Median wall time and peak memory of several commands that take turns, run
 * by run, so that a daemon warming up or a busy machine weighs on all of
 * them alike.
 *
 *   take_turns RUNS NAME 'COMMAND ARGS' [NAME 'COMMAND ARGS' ...]
 *
 * Each command is split at blanks and started with posix_spawn, standard
 * input and output on /dev/null; it prints
 * "NAME MEDIAN_MS MEDIAN_MAXRSS_KB MEDIAN_MINOR_FAULTS" a command.  The first ten turns are a warm-up and not counted.  The peak
 * resident set is wait4's, from runs of their own started with fork and
 * exec before the timed ones: a child started with posix_spawn shares this
 * program's memory until its exec, and the kernel counts that memory's
 * peak as the child's, where a forked child holds only a copy of the few
 * pages this program has written.  The page faults are those runs' too,
 * for the same reason: the faults of a forked child's copies of this
 * program's pages are a few, and alike for every command. */
#define _DEFAULT_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

enum { WARMUP = 10, RSS_RUNS = 11, MAX_COMMANDS = 8, MAX_WORDS = 16 };

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int cmp(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

static double median(double *values, int n) {
    qsort(values, (size_t)n, sizeof *values, cmp);
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

static pid_t start(char **argv, posix_spawn_file_actions_t *quiet) {
    pid_t pid;
    if (posix_spawn(&pid, argv[0], quiet, NULL, argv, environ) != 0) {
        fprintf(stderr, "take_turns: cannot start %s\n", argv[0]);
        exit(1);
    }
    return pid;
}

static struct rusage finish(pid_t pid, const char *name) {
    int status;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) {
        fprintf(stderr, "take_turns: lost %s\n", name);
        exit(1);
    }
    return usage;
}

/* The run's wall time in ms. */
static double run_once(char **argv, posix_spawn_file_actions_t *quiet) {
    double start_ms = now_ms();
    finish(start(argv, quiet), argv[0]);
    return now_ms() - start_ms;
}

/* A run started with fork and exec: its peak resident set in kB and its
 * minor page faults. */
static struct rusage forked_run(char **argv) {
    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "take_turns: cannot fork\n");
        exit(1);
    }
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], argv);
        _exit(127);
    }
    return finish(pid, argv[0]);
}

int main(int argc, char **argv) {
    if (argc < 4 || argc % 2 != 0 || (argc - 2) / 2 > MAX_COMMANDS) {
        fprintf(stderr, "usage: take_turns RUNS NAME 'COMMAND' ...\n");
        return 2;
    }
    int runs = atoi(argv[1]), n = (argc - 2) / 2;
    if (runs < 1) return 2;
    char *words[MAX_COMMANDS][MAX_WORDS + 1];
    for (int k = 0; k < n; ++k) {
        int w = 0;
        for (char *t = strtok(argv[3 + 2 * k], " "); t && w < MAX_WORDS; t = strtok(NULL, " ")) words[k][w++] = t;
        words[k][w] = NULL;
    }
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    double rss[MAX_COMMANDS][RSS_RUNS], faults[MAX_COMMANDS][RSS_RUNS];
    for (int i = 0; i < RSS_RUNS; ++i)
        for (int k = 0; k < n; ++k) {
            struct rusage usage = forked_run(words[k]);
            rss[k][i] = (double)usage.ru_maxrss;
            faults[k][i] = (double)usage.ru_minflt;
        }
    double *times = malloc(sizeof(double) * (size_t)n * (size_t)runs);
    if (!times) return 1;
    for (int i = 0; i < WARMUP + runs; ++i)
        for (int k = 0; k < n; ++k) {
            double t = run_once(words[k], &quiet);
            if (i >= WARMUP) times[(size_t)k * runs + (i - WARMUP)] = t;
        }
    for (int k = 0; k < n; ++k)
        printf("%s %.3f %.0f %.0f\n", argv[2 + 2 * k], median(times + (size_t)k * runs, runs),
               median(rss[k], RSS_RUNS), median(faults[k], RSS_RUNS));
    free(times);
    return 0;
}
