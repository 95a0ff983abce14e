// The reader of the properties files.  A file holds "key = value" lines and
// block comments between them (properties_scan.h); see properties_reader.h
// for the interface.
#include "properties_reader.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "properties_scan.h"
#include "regular_file.h"

namespace tovi {

namespace {

// A stdio stream as a source of the scanner.
class StreamSource : public scan::ByteRuns<StreamSource> {
public:
    explicit StreamSource(std::FILE *stream) : stream_(stream) {}
    int get() { return last_ = std::fgetc(stream_); }
    void unget() { std::ungetc(last_, stream_); }

private:
    std::FILE *stream_;
    int last_ = EOF;
};

// The largest block a file is read in; a smaller file is read in one block
// of its own size, and its end is known without a read that returns 0.
constexpr std::size_t kLargestBlock = 64 * 1024;
constexpr std::size_t kUnsizedBlock = 4096;  // a file whose size says nothing

std::size_t blockSizeFor(off_t fileSize)
{
    if (fileSize <= 0)
        return kUnsizedBlock;
    return static_cast<std::size_t>(fileSize) < kLargestBlock ? static_cast<std::size_t>(fileSize) : kLargestBlock;
}

// The bytes that can end a run of the block source, as bits of a table of
// all 256.
constexpr unsigned char kLineEnd = 1, kEquals = 2, kNul = 4;

struct ByteClasses {
    unsigned char of[256]{};
    constexpr ByteClasses()
    {
        of[static_cast<unsigned char>('\n')] = kLineEnd;
        of[static_cast<unsigned char>('\r')] = kLineEnd;
        of[static_cast<unsigned char>('=')] = kEquals;
        of[0] = kNul;
    }
};
constexpr ByteClasses kClasses{};

// A descriptor read in blocks, as a source of the scanner: its runs go
// through the bytes of a block at once.  A read that fails ends the bytes
// as the end of the file does, and is kept in error().
class BlockSource {
public:
    BlockSource(int fd, off_t fileSize)
        : fd_(fd), fileSize_(fileSize), size_(blockSizeFor(fileSize)), block_(new char[size_])
    {
    }

    int get()
    {
        if (next_ == end_ && !refill())
            return EOF;
        return static_cast<unsigned char>(*next_++);
    }
    void unget() { --next_; }

    int gather(int c, int stop, std::string &text)
    {
        if (c == stop || c == EOF || scan::isLineEnd(c))
            return c;
        const unsigned char ends = stop == '=' ? kLineEnd | kEquals : kLineEnd;
        // Once a NUL has ended the text, the run goes on unstored.
        bool storing = c != '\0';
        if (storing)
            text.push_back(static_cast<char>(c));
        for (;;) {
            const char *at = next_;
            if (storing) {
                at = runEnd(at, ends | kNul);
                text.append(next_, static_cast<std::size_t>(at - next_));
                storing = at == end_ || *at != '\0';
            }
            if (!storing)
                at = runEnd(at, ends);
            next_ = at;
            if (at != end_)
                return static_cast<unsigned char>(*next_++);
            if (!refill())
                return EOF;
        }
    }

    int skipRestOfLine(int c)
    {
        if (c == EOF)
            return 0;
        if (scan::isLineEnd(c))
            return 1;
        for (;;) {
            next_ = runEnd(next_, kLineEnd);
            if (next_ != end_) {
                ++next_;
                return 1;
            }
            if (!refill())
                return 0;
        }
    }

    bool skipCommentBody()
    {
        int previous = EOF;  // the byte before the block's first
        for (;;) {
            if (next_ == end_ && !refill())
                return false;
            const auto *slash = static_cast<const char *>(std::memchr(next_, '/', end_ - next_));
            if (slash == nullptr) {
                previous = static_cast<unsigned char>(end_[-1]);
                next_ = end_;
                continue;
            }
            const bool closes = slash == next_ ? previous == '*' : slash[-1] == '*';
            next_ = slash + 1;
            if (closes)
                return true;
            previous = '/';
        }
    }

    int error() const { return error_; }

private:
    // The first byte from from on (in this block) of a class in ends, or
    // the block's end.
    const char *runEnd(const char *from, unsigned char ends) const
    {
        while (from != end_ && (kClasses.of[static_cast<unsigned char>(*from)] & ends) == 0)
            ++from;
        return from;
    }

    bool refill()
    {
        if (ended_)
            return false;
        ssize_t n = 0;
        do
            n = ::read(fd_, block_.get(), size_);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            ended_ = true;
            error_ = n < 0 ? errno : 0;
            return false;
        }
        next_ = block_.get();
        end_ = next_ + n;
        total_ += n;
        // A file that ends where its size said ends there: no read is made
        // to learn it.  One whose size says nothing is read to its end.
        ended_ = fileSize_ > 0 && total_ >= fileSize_;
        return true;
    }

    int fd_;
    off_t fileSize_;
    off_t total_ = 0;
    std::size_t size_;
    std::unique_ptr<char[]> block_;
    const char *next_ = nullptr;
    const char *end_ = nullptr;
    bool ended_ = false;
    int error_ = 0;
};

FileRead readEnd(FileEnd end, int error = 0, const char *refusal = nullptr)
{
    return {end, error, refusal};
}

// Why a file that could not be opened was not: absent, passed over, or a
// failure of the reader's own.
FileRead notOpened(const RegularFile &file)
{
    switch (file.refusal) {
    case FileRefusal::Absent: return readEnd(FileEnd::Absent, file.error);
    case FileRefusal::NotRegular: return readEnd(FileEnd::PassedOver, 0, refusalText(file));
    case FileRefusal::Error:
        if (file.error == EACCES || file.error == EPERM)
            return readEnd(FileEnd::PassedOver, file.error);
        return readEnd(FileEnd::Failed, file.error);
    case FileRefusal::Replaced:
    case FileRefusal::OtherOwner:
    case FileRefusal::None: break;
    }
    return readEnd(FileEnd::Failed, 0, refusalText(file));
}

char *copyText(const std::string &text)
{
    auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy == nullptr)
        throw std::bad_alloc();
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Owns a list that is not handed over yet.
struct ListDeleter {
    void operator()(ConfigList *list) const { deleteConfigList(list); }
};
using OwnedList = std::unique_ptr<ConfigList, ListDeleter>;

// The pairs of the source, in order; std::bad_alloc when memory runs out.
OwnedList readPairs(BlockSource &in)
{
    OwnedList pairs;
    ConfigList *last = nullptr;
    std::string text;
    text.reserve(1024);  // the scan buffer; it grows for a longer key or value
    for (int more = 1; more != 0;) {
        ConfigKey id = KEY_UNKNOWN;
        more = scan::scanEntry(in, text, &id);
        if (id == KEY_UNKNOWN)
            continue;
        std::unique_ptr<char, decltype(&std::free)> value(copyText(text), &std::free);
        ConfigList *node = newConfigList();
        if (node == nullptr)
            throw std::bad_alloc();
        node->id = id;
        node->value = value.release();
        // Linked after the last node, so a long file stays linear.
        if (last != nullptr)
            last->next = node;
        else
            pairs.reset(node);
        last = node;
    }
    return pairs;
}

// Puts pairs after the last node of *list.
void append(ConfigList **list, OwnedList pairs)
{
    ConfigList **place = list;
    while (*place != nullptr)
        place = &(*place)->next;
    *place = pairs.release();
}

}  // namespace

int skipComments(std::FILE *stream)
{
    StreamSource in(stream);
    return scan::skipComments(in);
}

int findNextPair(std::FILE *stream, ConfigKey *id, char **value)
{
    *id = KEY_UNKNOWN;
    *value = nullptr;
    StreamSource in(stream);
    try {
        std::string text;
        ConfigKey key = KEY_UNKNOWN;
        const int more = scan::scanEntry(in, text, &key);
        if (key != KEY_UNKNOWN) {
            *value = copyText(text);
            *id = key;
        }
        return more;
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

ConfigKey mapToName(const char *key)
{
    return scan::keyOf(key);
}

const char *fileReadText(const FileRead &read) noexcept
{
    if (read.end == FileEnd::Read)
        return "";
    if (read.error == ENOMEM)
        return "out of memory";
    if (read.error != 0)
        return std::strerror(read.error);
    return read.refusal != nullptr ? read.refusal : "";
}

FileRead loadConfigFile(const char *path, ConfigList **list) noexcept
{
    if (path == nullptr || list == nullptr)
        return {};
    RegularFile file = openRegularFile(path);
    if (!file.opened())
        return notOpened(file);
    try {
        BlockSource in(file.fd.get(), file.size);
        OwnedList pairs = readPairs(in);
        if (in.error() != 0)
            return readEnd(FileEnd::Failed, in.error());
        append(list, std::move(pairs));
        return {};
    } catch (const std::bad_alloc &) {
        return readEnd(FileEnd::Failed, ENOMEM);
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
