// RFC 4648 base64 with "=" padding and no line breaks.
#include <tovi/base64.h>

#include <climits>
#include <cstdlib>

namespace {

const char sB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Four characters for the up to three bytes of group; missing bytes are zero
// and their characters become padding.
void encodeGroup(const unsigned char *group, int bytes, char *text)
{
    unsigned long n = static_cast<unsigned long>(group[0]) << 16;
    if (bytes > 1)
        n |= static_cast<unsigned long>(group[1]) << 8;
    if (bytes > 2)
        n |= group[2];
    text[0] = sB64[(n >> 18) & 0x3f];
    text[1] = sB64[(n >> 12) & 0x3f];
    text[2] = bytes > 1 ? sB64[(n >> 6) & 0x3f] : '=';
    text[3] = bytes > 2 ? sB64[n & 0x3f] : '=';
}

}  // namespace

extern "C" int base64_encode(const unsigned char *data, int length, char **out) noexcept
{
    if (length < 0)
        length = 0;
    // The text's length must itself fit the int result.
    if (length > INT_MAX / 4 * 3)
        return -1;
    // 4 * length / 3 + 4 always holds the padded text and its NUL; computed
    // wide so that lengths near INT_MAX do not overflow.
    size_t size = 4 * static_cast<size_t>(length) / 3 + 4;
    char *text = static_cast<char *>(std::malloc(size));
    if (text == nullptr)
        return -1;
    char *end = text;
    for (int i = 0; i < length; i += 3, end += 4) {
        int bytes = length - i < 3 ? length - i : 3;
        encodeGroup(data + i, bytes, end);
    }
    *end = '\0';
    *out = text;
    return static_cast<int>(end - text);
}
