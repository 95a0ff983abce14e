// Bytes as hexadecimal digits: every nibble's digit, high first.
#include <gtest/gtest.h>

#include <string>

#include "hex.h"

struct HexCase {
    const char *name;
    // A std::string, so that a case can hold zero bytes.
    std::string bytes;
    std::string digits;
};

class Hex : public ::testing::TestWithParam<HexCase> {};

// Checks the whole string from hexOf, then each byte's pair from hexDigitsOf against the same
// digits.
TEST_P(Hex, TwoDigitsAByteHighFirst)
{
    const HexCase &c = GetParam();
    EXPECT_EQ(hexOf(c.bytes.data(), c.bytes.size()), c.digits);
    for (std::size_t i = 0; i < c.bytes.size(); ++i) {
        char pair[2];
        // Where char is signed, 0xff would be negative without the cast.
        hexDigitsOf(static_cast<unsigned char>(c.bytes[i]), pair);
        // Byte i has its digits at 2 * i: in "00ff0ff0", byte 2 is "0f" at offset 4.
        EXPECT_EQ(std::string(pair, 2), c.digits.substr(2 * i, 2)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Bytes, Hex,
                         ::testing::Values(HexCase{"Nothing", "", ""},
                                           HexCase{"EveryNibble", std::string("\x01\x23\x45\x67\x89\xab\xcd\xef", 8),
                                                   "0123456789abcdef"},
                                           HexCase{"ZeroAndHighBytes", std::string("\x00\xff\x0f\xf0", 4), "00ff0ff0"}),
                         [](const auto &info) { return info.param.name; });
