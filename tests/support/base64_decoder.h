// A strict base64 decoder of the tests' own, so that the encoder is checked
// against something it does not share code with.
#ifndef TESTS_TOVI_BASE64_DECODER_H
#define TESTS_TOVI_BASE64_DECODER_H

#include <optional>
#include <string>
#include <string_view>

namespace testing_base64 {

inline int sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Padded RFC 4648 text only; nullopt for anything else.
inline std::optional<std::string> decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        if (last && text[i + 3] == '=')
            pad = text[i + 2] == '=' ? 2 : 1;
        unsigned long n = 0;
        for (size_t k = 0; k < 4; ++k) {
            int v = k >= 4 - static_cast<size_t>(pad) ? 0 : sextet(text[i + k]);
            if (v < 0)
                return std::nullopt;
            n = n << 6 | static_cast<unsigned long>(v);
        }
        out.push_back(static_cast<char>(n >> 16));
        if (pad < 2)
            out.push_back(static_cast<char>(n >> 8 & 0xff));
        if (pad < 1)
            out.push_back(static_cast<char>(n & 0xff));
    }
    return out;
}

}  // namespace testing_base64

#endif
