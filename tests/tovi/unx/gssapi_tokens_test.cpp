// Packing of the three responses: five-digit lengths, the empty middle
// token, and tokens too long for their length field.
#include <gtest/gtest.h>

#include <tovi/sasl.h>

#include "support/base64_decoder.h"
#include "unx/gssapi_tokens.h"
#include "packed_tokens.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// With blob false the encoder must refuse and leave the caller's pointer alone; with blob true the
// text is decoded and compared token by token.
struct PackCase {
    const char *name;
    std::vector<size_t> lengths;
    int status;
    bool blob;
};

// GoogleTest finds this by argument-dependent lookup, so a failure names its case and doesn't dump
// the bytes of the struct.
void PrintTo(const PackCase &c, std::ostream *os) { *os << c.name; }

class PackTokens : public ::testing::TestWithParam<PackCase> {};

TEST_P(PackTokens, PackBehindFiveDigitLengthsOrRefuse)
{
    const PackCase &c = GetParam();
    std::vector<std::string> data;
    std::vector<gss_buffer_desc> tokens;
    // Token i is filled with its own letter, 'a', 'b' or 'c', so swapped or shifted tokens can't
    // compare equal.
    for (size_t i = 0; i < c.lengths.size(); ++i)
        data.emplace_back(c.lengths[i], static_cast<char>('a' + i));
    // The buffers point into the strings, so they are taken only once data has stopped growing: a
    // reallocation would move short strings stored inline.
    for (std::string &d : data)
        tokens.push_back({d.size(), d.empty() ? nullptr : d.data()});

    // The address of a live local can't be a fresh allocation, so it tells an untouched pointer
    // from one set to null.
    char *sentinel = reinterpret_cast<char *>(&data);
    char *blob = sentinel;
    int status = tovi::encodeGSSAPITokens(tokens.data(), static_cast<int>(tokens.size()), &blob);
    EXPECT_EQ(status, c.status);
    if (!c.blob) {
        EXPECT_EQ(blob, sentinel) << "the blob was touched";
        return;
    }
    ASSERT_NE(blob, sentinel);
    ASSERT_NE(blob, nullptr);
    std::string text(blob);
    std::free(blob);

    size_t packedSize = 0;
    for (size_t n : c.lengths)
        packedSize += 5 + n;
    // Padded base64 gives four characters for each started group of three bytes: three empty
    // tokens pack to 15 bytes and 20 characters.
    EXPECT_EQ(text.size(), 4 * ((packedSize + 2) / 3));
    std::optional<std::string> packed = testing_base64::decode(text);
    ASSERT_TRUE(packed.has_value());
    std::optional<std::vector<std::string>> back = splitPackedTokens(*packed);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, data);
}

// 99999 is the largest length five digits can hold and 100000 the first that needs six.
INSTANTIATE_TEST_SUITE_P(
    Lengths, PackTokens,
    ::testing::Values(
        // 5 + 529 + 5 + 0 + 5 + 37 = 581 packed bytes, 776 characters.
        PackCase{"TypicalBlob", {529, 0, 37}, CREDS_STATUS_OK, true},
        PackCase{"AllEmpty", {0, 0, 0}, CREDS_STATUS_OK, true},
        PackCase{"LongestThatFits", {99999, 0, 1}, CREDS_STATUS_OK, true},
        PackCase{"FirstTooLong", {100000, 0, 37}, CREDS_STATUS_FAILED, false},
        PackCase{"LastTooLong", {529, 0, 100000}, CREDS_STATUS_FAILED, false}),
    [](const auto &info) { return info.param.name; });

TEST(PackTokens, EmptyMiddleTokenIsFiveZeros)
{
    std::string first = "AB", last = "C";
    gss_buffer_desc tokens[3] = {{first.size(), first.data()}, {0, nullptr}, {last.size(), last.data()}};
    char *blob = nullptr;
    ASSERT_EQ(tovi::encodeGSSAPITokens(tokens, 3, &blob), CREDS_STATUS_OK);
    ASSERT_NE(blob, nullptr);
    // Reads as 00002 AB, 00000 and 00001 C, so the length prefix of the empty token stays.
    EXPECT_EQ(testing_base64::decode(blob), "00002AB0000000001C");
    std::free(blob);
}

}  // namespace
