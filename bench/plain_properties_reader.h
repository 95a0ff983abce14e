/* The plain C reader the properties reader is measured against. */
#ifndef BENCH_PLAIN_PROPERTIES_READER_H
#define BENCH_PLAIN_PROPERTIES_READER_H

#ifdef __cplusplus
extern "C" {
#endif

struct PlainPair {
    int id;
    char *value;
    struct PlainPair *next;
};

/* The pairs of the file at path, in order (null for none, or when it cannot
 * be opened); *reads learns how many reads returned data. */
struct PlainPair *plainReadProperties(const char *path, int *reads);
void plainDeletePairs(struct PlainPair *pair);

#ifdef __cplusplus
}
#endif

#endif
