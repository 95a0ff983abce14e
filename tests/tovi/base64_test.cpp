// The credential blob's encoder: RFC 4648 vectors, the empty input and a
// large random input read back by the tests' own decoder.
#include <gtest/gtest.h>

#include <tovi/base64.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "support/base64_decoder.h"

namespace {

// Checks base64_encode against fixed pairs of input and text, then by decoding what it makes of
// random bytes and comparing that with the input. Both tests call encode, which hands the pointer
// set by the encoder to a unique_ptr that releases it with free.
struct FreeText {
    void operator()(char *p) const { std::free(p); }
};
using Text = std::unique_ptr<char, FreeText>;

struct Encoded {
    int length;
    Text text;
};

// The result owns the text from here on, so an assertion that leaves the test early cannot leak
// it. The size is narrowed to int for the call, so data must be no longer than INT_MAX.
Encoded encode(const std::string &data)
{
    char *out = nullptr;
    int n = base64_encode(reinterpret_cast<const unsigned char *>(data.data()), static_cast<int>(data.size()), &out);
    return {n, Text(out)};
}

struct VectorCase {
    const char *name;
    std::string data;
    std::string text;
};

void PrintTo(const VectorCase &c, std::ostream *os) { *os << c.name; }

class Base64Vectors : public ::testing::TestWithParam<VectorCase> {};

TEST_P(Base64Vectors, EncodeToThePaddedText)
{
    const VectorCase &c = GetParam();
    Encoded e = encode(c.data);
    ASSERT_NE(e.text, nullptr);
    EXPECT_EQ(e.length, static_cast<int>(c.text.size()));
    // Builds the string up to the first NUL, so this also needs a terminator right after the text;
    // the length check alone would not notice one missing.
    EXPECT_EQ(std::string(e.text.get()), c.text);
}

// RFC 4648, section 10, plus bytes that reach both ends of the alphabet.
INSTANTIATE_TEST_SUITE_P(
    Rfc4648, Base64Vectors,
    ::testing::Values(VectorCase{"Empty", "", ""},
                      VectorCase{"OneByte", "f", "Zg=="},
                      VectorCase{"TwoBytes", "fo", "Zm8="},
                      VectorCase{"ThreeBytes", "foo", "Zm9v"},
                      VectorCase{"FourBytes", "foob", "Zm9vYg=="},
                      VectorCase{"FiveBytes", "fooba", "Zm9vYmE="},
                      VectorCase{"SixBytes", "foobar", "Zm9vYmFy"},
                      VectorCase{"AllOnes", std::string("\xff\xff\xff", 3), "////"},
                      VectorCase{"Zeros", std::string("\0\0\0\0", 4), "AAAAAA=="},
                      VectorCase{"HighAlphabet", std::string("\xfb\xef\xbe", 3), "++++"}),
    [](const auto &info) { return info.param.name; });

TEST(Base64, LargeRandomInputDecodesBack)
{
    // 581 bytes is the packed size of a typical blob; the others end in
    // every remainder of three.
    std::mt19937 random(4648);
    // The fixed seed gives the same bytes on each run, so a failing size can be repeated.
    for (size_t size : {581u, 65535u, 65536u, 65537u}) {
        std::string data(size, '\0');
        for (char &c : data)
            c = static_cast<char>(random() & 0xff);
        Encoded e = encode(data);
        ASSERT_NE(e.text, nullptr);
        // Each started group of three bytes gives four characters: 581 bytes make (581 + 2) / 3 =
        // 194 groups, so 776 characters.
        EXPECT_EQ(e.length, static_cast<int>(4 * ((size + 2) / 3))) << size;
        std::string text(e.text.get());
        EXPECT_EQ(text.size(), static_cast<size_t>(e.length)) << size;
        std::optional<std::string> back = testing_base64::decode(text);
        ASSERT_TRUE(back.has_value()) << size;
        EXPECT_EQ(*back, data) << size;
    }
}

}  // namespace
