/* The floor of reading a properties file: a plain C reader that reads the
 * file once, in blocks of 64 KiB, splits it into lines, each line at its
 * first "=", drops the blanks around key and value, and keeps a copy of the
 * value of each known key in a list, as any C reader of such a file would.
 * It knows no comments and no NUL rule: it is the least such a reader does. */
#include "plain_properties_reader.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { BLOCK = 64 * 1024, LINE = 4096 };

static const char *const sKeys[] = {"DaemonInstallDir", "DaemonPort", "DataDir", "TransactionTimeout"};

static int isBlank(char c) { return c == ' ' || c == '\t'; }

static int keyId(const char *key, size_t n)
{
    for (int i = 0; i < 4; ++i)
        if (strlen(sKeys[i]) == n && memcmp(sKeys[i], key, n) == 0)
            return i;
    return -1;
}

/* One line without its line end: a pair when it has an "=" and a known key.
 * -1 when memory ran out. */
static int takeLine(const char *line, size_t n, struct PlainPair ***tail)
{
    const char *end = line + n;
    while (line < end && isBlank(*line))
        ++line;
    const char *eq = memchr(line, '=', (size_t)(end - line));
    if (eq == NULL)
        return 0;
    const char *keyEnd = eq;
    while (keyEnd > line && isBlank(keyEnd[-1]))
        --keyEnd;
    int id = keyId(line, (size_t)(keyEnd - line));
    if (id < 0)
        return 0;
    const char *value = eq + 1;
    while (value < end && isBlank(*value))
        ++value;
    while (end > value && isBlank(end[-1]))
        --end;
    struct PlainPair *pair = malloc(sizeof *pair);
    char *copy = malloc((size_t)(end - value) + 1);
    if (pair == NULL || copy == NULL) {
        free(pair);
        free(copy);
        return -1;
    }
    memcpy(copy, value, (size_t)(end - value));
    copy[end - value] = '\0';
    pair->id = id;
    pair->value = copy;
    pair->next = NULL;
    **tail = pair;
    *tail = &pair->next;
    return 0;
}

static const char *lineEnd(const char *from, const char *end)
{
    for (; from < end; ++from)
        if (*from == '\n' || *from == '\r')
            return from;
    return NULL;
}

struct PlainPair *plainReadProperties(const char *path, int *reads)
{
    static char block[BLOCK];
    static char carried[LINE];  /* a line that straddles two blocks */
    size_t held = 0;
    struct PlainPair *head = NULL;
    struct PlainPair **tail = &head;
    *reads = 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    ssize_t got;
    while ((got = read(fd, block, sizeof block)) > 0) {
        ++*reads;
        const char *at = block;
        const char *end = block + got;
        for (const char *eol; (eol = lineEnd(at, end)) != NULL; at = eol + 1) {
            if (held > 0) {
                size_t n = (size_t)(eol - at);
                if (n > LINE - held)
                    n = LINE - held;
                memcpy(carried + held, at, n);
                takeLine(carried, held + n, &tail);
                held = 0;
            } else {
                takeLine(at, (size_t)(eol - at), &tail);
            }
        }
        size_t rest = (size_t)(end - at);
        if (rest > LINE - held)
            rest = LINE - held;
        memcpy(carried + held, at, rest);
        held += rest;
    }
    takeLine(carried, held, &tail);
    close(fd);
    return head;
}

void plainDeletePairs(struct PlainPair *pair)
{
    while (pair != NULL) {
        struct PlainPair *next = pair->next;
        free(pair->value);
        free(pair);
        pair = next;
    }
}
