// The reader of the properties files.  A file holds "key = value" lines and
// block comments between them; see properties_reader.h for the interface.
#include "properties_reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "regular_file.h"

namespace tovi {

namespace {

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens path for reading when it is a regular file; anything else counts as
// absent (see regular_file.h).  *passedOver, when given, learns why a file
// that is there could not be read.
File openPropertiesFile(const char *path, const char **passedOver)
{
    RegularFile regular = openRegularFile(path);
    if (!regular.opened()) {
        if (passedOver != nullptr && regular.refusal != FileRefusal::Absent)
            *passedOver = refusalText(regular);
        return nullptr;
    }
    File file(::fdopen(regular.fd.get(), "r"));
    if (file)
        regular.fd.release();
    else if (passedOver != nullptr)
        *passedOver = std::strerror(errno);
    return file;
}

bool isBlank(int c) { return c == ' ' || c == '\t'; }
bool isLineEnd(int c) { return c == '\r' || c == '\n'; }

// Reads past the rest of a comment whose "/*" has been read.  False when the
// file ends first.
bool skipCommentBody(std::FILE *stream)
{
    int previous = EOF;
    for (;;) {
        int c = std::fgetc(stream);
        if (c == EOF)
            return false;
        if (previous == '*' && c == '/')
            return true;
        previous = c;
    }
}

// Reads up to the next line end or the end of the file; c is the character
// in hand.  Returns non-zero when a line end was reached.
int skipRestOfLine(std::FILE *stream, int c)
{
    while (c != EOF && !isLineEnd(c))
        c = std::fgetc(stream);
    return c == EOF ? 0 : 1;
}

// The text ends at its first NUL; blanks at its end do not count.
void trimText(std::string &text)
{
    text.resize(std::strlen(text.c_str()));
    while (!text.empty() && isBlank(static_cast<unsigned char>(text.back())))
        text.pop_back();
}

char *copyText(const std::string &text)
{
    auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy != nullptr)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The scan itself; may throw std::bad_alloc while the text grows.  *c always
// holds the character in hand, so the caller can skip the rest of the line.
int scanEntry(std::FILE *stream, ConfigKey *id, char **value, int *c)
{
    std::string text;
    *c = skipComments(stream);
    while (*c != '=' && *c != EOF && !isLineEnd(*c)) {
        text.push_back(static_cast<char>(*c));
        *c = std::fgetc(stream);
    }
    if (*c != '=')
        return *c == EOF ? 0 : 1;

    do
        *c = std::fgetc(stream);
    while (isBlank(*c));
    trimText(text);
    ConfigKey key = mapToName(text.c_str());
    if (key == KEY_UNKNOWN)
        return skipRestOfLine(stream, *c);

    text.clear();
    while (*c != EOF && !isLineEnd(*c)) {
        text.push_back(static_cast<char>(*c));
        *c = std::fgetc(stream);
    }
    trimText(text);
    *value = copyText(text);
    if (*value != nullptr)
        *id = key;
    return *c == EOF ? 0 : 1;
}

}  // namespace

int skipComments(std::FILE *stream)
{
    for (;;) {
        int c = std::fgetc(stream);
        if (isBlank(c) || isLineEnd(c))
            continue;
        if (c != '/')
            return c;
        int next = std::fgetc(stream);
        if (next == EOF)
            return EOF;
        if (next == '*') {
            if (!skipCommentBody(stream))
                return EOF;
        } else {
            std::ungetc(next, stream);
        }
    }
}

int findNextPair(std::FILE *stream, ConfigKey *id, char **value)
{
    *id = KEY_UNKNOWN;
    *value = nullptr;
    int c = EOF;
    try {
        return scanEntry(stream, id, value, &c);
    } catch (const std::bad_alloc &) {
        // The entry is dropped; reading goes on with the next line.
        return skipRestOfLine(stream, c);
    }
}

ConfigKey mapToName(const char *key)
{
    static const struct {
        const char *word;
        ConfigKey id;
    } words[] = {
        {"DaemonPort", KEY_DAEMON_PORT},
        {"DataDir", KEY_DATA_DIR},
        {"DaemonInstallDir", KEY_DAEMON_INSTALL_DIR},
        {"TransactionTimeout", KEY_TRANSACTION_TIMEOUT},
    };
    for (const auto &word : words) {
        if (std::strcmp(key, word.word) == 0)
            return word.id;
    }
    return KEY_UNKNOWN;
}

void loadConfigFile(const char *path, ConfigList **list, const char **passedOver)
{
    if (passedOver != nullptr)
        *passedOver = nullptr;
    if (path == nullptr || list == nullptr)
        return;
    // The stream reads through a buffer of this call's own rather than one
    // it allocates (and sizes with one more fstat): the files are short.
    // Declared first, so that it outlives the stream.
    char buffer[1024];
    File file = openPropertiesFile(path, passedOver);
    if (!file)
        return;
    std::setvbuf(file.get(), buffer, _IOFBF, sizeof buffer);
    // Appending through the last node's link keeps a long file linear.
    ConfigList **tail = list;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    int more = 1;
    while (more != 0) {
        ConfigKey id = KEY_UNKNOWN;
        char *value = nullptr;
        more = findNextPair(file.get(), &id, &value);
        if (id == KEY_UNKNOWN)
            continue;
        if (ConfigList *node = addConfigList(tail, id, value))
            tail = &node->next;
        else
            std::free(value);
    }
}

ConfigList *newConfigList()
{
    return new (std::nothrow) ConfigList{KEY_UNKNOWN, nullptr, nullptr};
}

ConfigList *addConfigList(ConfigList **list, ConfigKey id, char *value)
{
    if (list == nullptr)
        return nullptr;
    ConfigList *node = newConfigList();
    if (node == nullptr)
        return nullptr;
    node->id = id;
    node->value = value;
    ConfigList **place = list;
    while (*place != nullptr)
        place = &(*place)->next;
    *place = node;
    return node;
}

void deleteConfigList(ConfigList *list)
{
    // Iterative, so a long list cannot exhaust the stack.
    while (list != nullptr) {
        ConfigList *next = list->next;
        std::free(list->value);
        delete list;
        list = next;
    }
}

}  // namespace tovi
