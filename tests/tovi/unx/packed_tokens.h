// Reads packed SASL tokens back: each token behind its length in five
// decimal digits, to the end of the block.
#ifndef TESTS_TOVI_UNX_PACKED_TOKENS_H
#define TESTS_TOVI_UNX_PACKED_TOKENS_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline std::optional<std::vector<std::string>> splitPackedTokens(std::string_view packed)
{
    std::vector<std::string> tokens;
    while (!packed.empty()) {
        if (packed.size() < 5)
            return std::nullopt;
        size_t length = 0;
        for (char c : packed.substr(0, 5)) {
            if (c < '0' || c > '9')
                return std::nullopt;
            length = length * 10 + static_cast<size_t>(c - '0');
        }
        packed.remove_prefix(5);
        if (packed.size() < length)
            return std::nullopt;
        tokens.emplace_back(packed.substr(0, length));
        packed.remove_prefix(length);
    }
    return tokens;
}

#endif
