// Reading the admin port out of the daemon's reply datagram.
#include <gtest/gtest.h>

#include <string>

#include "admin_request.h"

namespace {

// The datagram is a std::string because its bytes may include NULs and its length matters; port is
// the parser's exact result, with -1 for a reply it refuses.
struct ReplyCase {
    const char *name;
    std::string datagram;
    int port;
};

void PrintTo(const ReplyCase &c, std::ostream *os) { *os << c.name; }

class AdminPortReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(AdminPortReply, GivesThePortOrMinusOne)
{
    const ReplyCase &c = GetParam();
    // The size goes along with the bytes: it alone tells "5000" with its closing NUL (5 bytes,
    // accepted) from "5000" without it (4 bytes, refused).
    EXPECT_EQ(parseAdminPortReply(c.datagram.data(), c.datagram.size()), c.port);
}

using namespace std::string_literals;

// The s suffix keeps the NULs: as plain literals, "5000\0" and "5000" would both become four
// bytes. Only the framing yields -1; the text is not checked as a port, so "abc" gives 0 and "-7"
// gives -7.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, AdminPortReply,
    ::testing::Values(ReplyCase{"FourDigits", "5000\0"s, 5000},
                      ReplyCase{"FiveDigits", "65535\0"s, 65535},
                      ReplyCase{"WithoutNul", "5000"s, -1},
                      ReplyCase{"SingleNul", "\0"s, -1},
                      ReplyCase{"Empty", ""s, -1},
                      // A longer datagram is cut to six bytes, whose last must be NUL.
                      ReplyCase{"LongerCutWithoutNul", "1234567\0"s, -1},
                      ReplyCase{"NulWithinButNotLast", "80\0xyz"s, -1},
                      ReplyCase{"CutRightAfterNul", "80\0\0\0\0trailing"s, 80},
                      ReplyCase{"NotANumber", "abc\0"s, 0},
                      ReplyCase{"LeadingBlanks", "  42\0"s, 42},
                      ReplyCase{"Negative", "-7\0"s, -7}),
    [](const auto &info) { return info.param.name; });

}  // namespace
