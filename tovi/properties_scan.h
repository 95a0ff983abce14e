// The format of the properties files, once, for any source of bytes: the
// reader runs it over a file read in blocks, and over a stdio stream for
// the scanner's own interface.  A source has
//   int get();       the next byte (0 to 255) or EOF
//   void unget();    gives back the byte get returned last (not EOF)
// and the runs below (ByteRuns has them for a source that reads a byte at a
// time; a source with its bytes in memory goes through a run at once):
//   int gather(int c, int stop, std::string &text);
//   int skipRestOfLine(int c);
//   bool skipCommentBody();
#ifndef TOVI_PROPERTIES_SCAN_H
#define TOVI_PROPERTIES_SCAN_H

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "properties_reader.h"

namespace tovi::scan {

inline bool isBlank(int c) { return c == ' ' || c == '\t'; }
inline bool isLineEnd(int c) { return c == '\r' || c == '\n'; }

// The runs of a source, a byte at a time through its get().
template <typename Source>
class ByteRuns {
public:
    // Reads c and the characters after it up to the first of stop, a line
    // end or EOF, and appends them to text up to the first NUL, where a
    // text ends; returns the character that ended the run (consumed).
    int gather(int c, int stop, std::string &text)
    {
        bool ended = false;
        while (c != stop && c != EOF && !isLineEnd(c)) {
            ended = ended || c == '\0';
            if (!ended)
                text.push_back(static_cast<char>(c));
            c = self().get();
        }
        return c;
    }

    // Reads up to the next line end or the end of the file; c is the
    // character in hand.  Non-zero when a line end was reached (consumed).
    int skipRestOfLine(int c)
    {
        while (c != EOF && !isLineEnd(c))
            c = self().get();
        return c == EOF ? 0 : 1;
    }

    // Reads past the rest of a comment whose "/*" has been read.  False
    // when the file ends first.
    bool skipCommentBody()
    {
        int previous = EOF;
        for (;;) {
            int c = self().get();
            if (c == EOF)
                return false;
            if (previous == '*' && c == '/')
                return true;
            previous = c;
        }
    }

private:
    Source &self() { return static_cast<Source &>(*this); }
};

// Consumes blanks, line ends, comments and dropped slashes; returns the
// first character of the next entry, or EOF.
template <typename Source>
int skipComments(Source &in)
{
    for (;;) {
        int c = in.get();
        if (isBlank(c) || isLineEnd(c))
            continue;
        if (c != '/')
            return c;
        int next = in.get();
        if (next == EOF)
            return EOF;
        if (next == '*') {
            if (!in.skipCommentBody())
                return EOF;
        } else {
            in.unget();
        }
    }
}

// Blanks at the end of a key or a value do not count.
inline void trimText(std::string &text)
{
    while (!text.empty() && isBlank(static_cast<unsigned char>(text.back())))
        text.pop_back();
}

// The id of a key word, KEY_UNKNOWN for any other text.
inline ConfigKey keyOf(std::string_view key)
{
    static constexpr struct {
        std::string_view word;
        ConfigKey id;
    } words[] = {
        {"DaemonPort", KEY_DAEMON_PORT},
        {"DataDir", KEY_DATA_DIR},
        {"DaemonInstallDir", KEY_DAEMON_INSTALL_DIR},
        {"TransactionTimeout", KEY_TRANSACTION_TIMEOUT},
    };
    for (const auto &word : words)
        if (key == word.word)
            return word.id;
    return KEY_UNKNOWN;
}

// Reads one entry.  When it has an "=" and a known key, *id is the key and
// text holds the value; otherwise *id is KEY_UNKNOWN.  Non-zero when a line
// end ended the entry, 0 at the end of the file.  text is the scan buffer,
// kept by the caller from one entry to the next; std::bad_alloc when it
// cannot grow.
template <typename Source>
int scanEntry(Source &in, std::string &text, ConfigKey *id)
{
    *id = KEY_UNKNOWN;
    text.clear();
    int c = in.gather(skipComments(in), '=', text);
    if (c != '=')
        return c == EOF ? 0 : 1;

    do
        c = in.get();
    while (isBlank(c));
    trimText(text);
    const ConfigKey key = keyOf(text);
    if (key == KEY_UNKNOWN)
        return in.skipRestOfLine(c);

    text.clear();
    c = in.gather(c, EOF, text);
    trimText(text);
    *id = key;
    return c == EOF ? 0 : 1;
}

}  // namespace tovi::scan

#endif
