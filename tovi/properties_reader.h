// The reader of the properties files: turns one file into the list of the
// pairs whose key it knows.  Used only by the configuration store.
#ifndef TOVI_PROPERTIES_READER_H
#define TOVI_PROPERTIES_READER_H

#include <cstdint>
#include <cstdio>

namespace tovi {

enum ConfigKey : std::int32_t {
    KEY_DAEMON_INSTALL_DIR = 0,
    KEY_DAEMON_PORT = 1,
    KEY_DATA_DIR = 2,
    KEY_TRANSACTION_TIMEOUT = 3,
    KEY_UNKNOWN = 4
};

// One recognised pair; a list is a pointer to its first node, null when empty.
// The node owns value (C allocator) and, through next, the rest of the list.
struct ConfigList {
    ConfigKey id;
    char *value;
    ConfigList *next;
};

// Consumes blanks, line ends, comments and dropped slashes; returns the first
// character of the next entry (0 to 255, consumed) or EOF.
int skipComments(std::FILE *stream);

// Reads one entry.  *id is the key's id and *value a new copy of the value
// (the caller frees it) when the entry has an "=" and a known key; otherwise
// KEY_UNKNOWN and null.  Non-zero when a line end ended the entry, 0 at the
// end of the file; -1 when memory ran out, and the entry is lost.
int findNextPair(std::FILE *stream, ConfigKey *id, char **value);

ConfigKey mapToName(const char *key);

// How reading one properties file ended.
enum class FileEnd {
    Read,        // read whole
    Absent,      // nothing of that name (ENOENT, or a directory on the way is none)
    PassedOver,  // there, but no settings file this user may read: not a
                 // regular file, or EACCES or EPERM
    Failed,      // any other failure to open, read or parse it: no
                 // descriptor left, no memory (ENOMEM), an I/O error, ...
};

struct FileRead {
    FileEnd end = FileEnd::Read;
    int error = 0;                // the errno behind it, 0 for none
    const char *refusal = nullptr;  // the words for a refusal without errno
};

// The end in words: "out of memory", "not a regular file", the text of the
// error; "" for Read.
const char *fileReadText(const FileRead &read) noexcept;

// Appends the pairs of the file at path to *list, in file order, when it
// reads the whole file; otherwise adds nothing and says why.  The file is
// read once, in blocks.  A null path or list reads nothing (Read).
FileRead loadConfigFile(const char *path, ConfigList **list) noexcept;

// A fresh node, or null when no memory can be had.
ConfigList *newConfigList();
// Appends a node holding id and value (taken over); null, list unchanged and
// value still the caller's, when no node can be had.
ConfigList *addConfigList(ConfigList **list, ConfigKey id, char *value);
// Releases every node from list to the end, each with its value; null is fine.
void deleteConfigList(ConfigList *list);

}  // namespace tovi

#endif
