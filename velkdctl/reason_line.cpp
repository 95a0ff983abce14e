#include "reason_line.h"

#include <cstdio>

#include "hex.h"

namespace {

bool printable(unsigned char c)
{
    // The backslash counts as unprintable so that a literal \x0a in the input, written \x5cx0a,
    // cannot pass for an escaped line feed.
    return c >= 0x20 && c < 0x7f && c != '\\';
}

// Writes c, escaped when it must be, into out; the count of bytes written.
std::size_t escape(unsigned char c, char out[4])
{
    if (printable(c)) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    out[0] = '\\';
    out[1] = 'x';
    hexDigitsOf(c, out + 2);
    return 4;
}

}  // namespace

void writeReasonLine(std::string_view why) noexcept
{
    writeReasonLine({why});
}

void writeReasonLine(std::initializer_list<std::string_view> pieces) noexcept
{
    // The line is gathered on the stack and goes out in one write.
    char line[sizeof "velkd: " - 1 + kReasonLimit + kCutMark.size() + 2];
    std::size_t n = 0;
    for (char c : std::string_view("velkd: "))
        line[n++] = c;
    const std::size_t end = n + kReasonLimit;
    bool cut = false;
    for (std::string_view piece : pieces) {
        for (char c : piece) {
            char escaped[4];
            const std::size_t len = escape(static_cast<unsigned char>(c), escaped);
            if (n + len > end) {
                cut = true;
                break;
            }
            for (std::size_t i = 0; i < len; ++i)
                line[n++] = escaped[i];
        }
        if (cut)
            break;
    }
    if (cut)
        for (char c : kCutMark)
            line[n++] = c;
    line[n++] = '\n';
    // No byte of the line is zero: escape() writes those as text.
    line[n] = '\0';
    std::fputs(line, stderr);
}

std::string printableBytes(std::string_view bytes)
{
    std::string out;
    for (char c : bytes) {
        char escaped[4];
        // The argument call fills escaped before append reads it.
        out.append(escaped, escape(static_cast<unsigned char>(c), escaped));
    }
    return out;
}
