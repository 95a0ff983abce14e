/* Median wall time of several commands that take turns, run by run, so that
 * a daemon warming up or a busy machine weighs on all of them alike.
 *
 *   take_turns RUNS NAME 'COMMAND ARGS' [NAME 'COMMAND ARGS' ...]
 *
 * Each command is split at blanks and started with posix_spawn, standard
 * input and output on /dev/null; it prints "NAME MEDIAN_MS" a command.  The
 * first ten turns are a warm-up and not counted. */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

enum { WARMUP = 10, MAX_COMMANDS = 8, MAX_WORDS = 16 };

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int cmp(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

static double run_once(char **argv, posix_spawn_file_actions_t *quiet) {
    pid_t pid;
    int status;
    double start = now_ms();
    if (posix_spawn(&pid, argv[0], quiet, NULL, argv, environ) != 0) {
        fprintf(stderr, "take_turns: cannot start %s\n", argv[0]);
        exit(1);
    }
    waitpid(pid, &status, 0);
    return now_ms() - start;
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
    double *times = malloc(sizeof(double) * (size_t)n * (size_t)runs);
    if (!times) return 1;
    for (int i = 0; i < WARMUP + runs; ++i)
        for (int k = 0; k < n; ++k) {
            double t = run_once(words[k], &quiet);
            if (i >= WARMUP) times[(size_t)k * runs + (i - WARMUP)] = t;
        }
    for (int k = 0; k < n; ++k) {
        double *mine = times + (size_t)k * runs;
        qsort(mine, (size_t)runs, sizeof *mine, cmp);
        double median = runs % 2 ? mine[runs / 2] : (mine[runs / 2 - 1] + mine[runs / 2]) / 2;
        printf("%s %.3f\n", argv[2 + 2 * k], median);
    }
    free(times);
    return 0;
}
