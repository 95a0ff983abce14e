// The properties reader over real files: which pairs a file yields.
#include "properties_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

using namespace std::string_literals;
using tovi::ConfigKey;
using tovi::ConfigList;

namespace {

using Pairs = std::vector<std::pair<ConfigKey, std::string>>;

struct ListDeleter {
    void operator()(ConfigList *list) const { tovi::deleteConfigList(list); }
};
using List = std::unique_ptr<ConfigList, ListDeleter>;

Pairs pairsOf(const ConfigList *list)
{
    Pairs pairs;
    for (; list != nullptr; list = list->next)
        pairs.emplace_back(list->id, list->value);
    return pairs;
}

Pairs readFile(const std::string &path)
{
    ConfigList *list = nullptr;
    tovi::loadConfigFile(path.c_str(), &list);
    List owner(list);
    return pairsOf(list);
}

struct ReadCase {
    const char *name;
    std::string content;
    Pairs expected;
};

void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

class ReadFile : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadFile, YieldsThePairsInFileOrder)
{
    TempDir dir;
    EXPECT_EQ(readFile(dir.write("velkd.properties", GetParam().content)), GetParam().expected);
}

const std::string longValue(5000, 'v');
const std::string longKey(3000, 'k');

const ReadCase readCases[] = {
    {"Empty", "", {}},
    {"OnlyBlanksLineEndsAndComments", " \t\r\n\n/* a\ncomment */ \r\n/**/\n", {}},
    {"AllFourKeys", "DaemonInstallDir=/opt/x\nDaemonPort=4000\nDataDir=/var/x\nTransactionTimeout=30\n",
     {{tovi::KEY_DAEMON_INSTALL_DIR, "/opt/x"},
      {tovi::KEY_DAEMON_PORT, "4000"},
      {tovi::KEY_DATA_DIR, "/var/x"},
      {tovi::KEY_TRANSACTION_TIMEOUT, "30"}}},
    {"BlanksTabsAndCrLf", "  DaemonPort\t=   4000  \t\r\nDataDir = a b \r\n",
     {{tovi::KEY_DAEMON_PORT, "4000"}, {tovi::KEY_DATA_DIR, "a b"}}},
    {"CrAloneEndsALine", "DaemonPort=1\rDataDir=x\r", {{tovi::KEY_DAEMON_PORT, "1"}, {tovi::KEY_DATA_DIR, "x"}}},
    {"LastLineWithoutLineEnd", "DaemonPort=4000", {{tovi::KEY_DAEMON_PORT, "4000"}}},
    {"LastLineWithTrailingBlanksAndNoLineEnd", "DaemonPort=4000 \t ", {{tovi::KEY_DAEMON_PORT, "4000"}}},
    {"KeysAreCaseSensitiveWholeWords", "daemonport=1\nDaemon Port=2\nDaemonPortX=3\nDaemonPor=4\n", {}},
    {"KeyWithoutEqualsThenAPair", "DaemonPort\nDaemonPort=5\nDataDir", {{tovi::KEY_DAEMON_PORT, "5"}}},
    {"EmptyValue", "DaemonPort=\nDataDir=  \n", {{tovi::KEY_DAEMON_PORT, ""}, {tovi::KEY_DATA_DIR, ""}}},
    {"OnlyTheFirstEqualsSeparates", "DataDir=/a=b\n", {{tovi::KEY_DATA_DIR, "/a=b"}}},
    {"CommentBeforeAKey", "/* port */ DaemonPort=4000\n", {{tovi::KEY_DAEMON_PORT, "4000"}}},
    {"CommentOverSeveralLines", "/* DaemonPort=1\nDaemonPort=2 */\nDaemonPort=3\n", {{tovi::KEY_DAEMON_PORT, "3"}}},
    {"StarsBeforeTheClosingSlash", "/* x **/DaemonPort=1\n/***/DataDir=d\n/*/ still open */DaemonPort=2\n",
     {{tovi::KEY_DAEMON_PORT, "1"}, {tovi::KEY_DATA_DIR, "d"}, {tovi::KEY_DAEMON_PORT, "2"}}},
    {"CommentAfterAValueBelongsToIt", "DaemonPort=4000 /* old */\n", {{tovi::KEY_DAEMON_PORT, "4000 /* old */"}}},
    {"DoubleSlashIsNoComment", "// DaemonPort=4000\n/DataDir=/d\n", {{tovi::KEY_DAEMON_PORT, "4000"}, {tovi::KEY_DATA_DIR, "/d"}}},
    {"SlashAtTheEndOfTheFile", "DaemonPort=1\n/", {{tovi::KEY_DAEMON_PORT, "1"}}},
    {"HashStartsAnUnknownKey", "# DaemonPort=1\n#DaemonPort=2\nDaemonPort=3\n", {{tovi::KEY_DAEMON_PORT, "3"}}},
    {"LineStartingWithEquals", "=4000\n= DaemonPort=1\nDaemonPort=2\n", {{tovi::KEY_DAEMON_PORT, "2"}}},
    {"UnclosedCommentHidesTheRest", "DaemonPort=1\n/* DaemonPort=2\nDataDir=x\n", {{tovi::KEY_DAEMON_PORT, "1"}}},
    {"RepeatedKeyYieldsTwoNodes", "DaemonPort=1\nDaemonPort=2\n",
     {{tovi::KEY_DAEMON_PORT, "1"}, {tovi::KEY_DAEMON_PORT, "2"}}},
    {"UnknownKeyWithALongValue", "Other=" + std::string(4000, 'x') + "\nDaemonPort=1\n", {{tovi::KEY_DAEMON_PORT, "1"}}},
    {"LongValueKeptWhole", "DataDir=" + longValue + "  \nDaemonPort=1", {{tovi::KEY_DATA_DIR, longValue}, {tovi::KEY_DAEMON_PORT, "1"}}},
    {"LongKeyIsUnknown", longKey + "=1\nDaemonPort=2\n", {{tovi::KEY_DAEMON_PORT, "2"}}},
    {"LongLineWithoutEquals", longKey + "\nDaemonPort=2\n", {{tovi::KEY_DAEMON_PORT, "2"}}},
    {"LongBlankRunBeforeTheEquals", "DataDir" + std::string(2000, ' ') + "=x\n", {{tovi::KEY_DATA_DIR, "x"}}},
    {"NulEndsTheKey", "Daemon\0Port=1\nDaemonPort\0junk=2\n"s, {{tovi::KEY_DAEMON_PORT, "2"}}},
    {"NulEndsTheValue", "DataDir=a\0b\nDaemonPort=\0\n"s, {{tovi::KEY_DATA_DIR, "a"}, {tovi::KEY_DAEMON_PORT, ""}}},
    {"BlanksBeforeANulAreTrimmed", "DataDir=a \0b\n"s, {{tovi::KEY_DATA_DIR, "a"}}},
    {"BytesAbove7F", "DataDir=/d\xe9j\xe0\n", {{tovi::KEY_DATA_DIR, "/d\xe9j\xe0"}}},
};

INSTANTIATE_TEST_SUITE_P(Files, ReadFile, ::testing::ValuesIn(readCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(LoadConfigFile, AppendsAfterThePairsTheListHolds)
{
    TempDir dir;
    ConfigList *list = nullptr;
    tovi::loadConfigFile(dir.write("a", "DaemonPort=1\n").c_str(), &list);
    tovi::loadConfigFile(dir.write("b", "DaemonPort=2\n").c_str(), &list);
    List owner(list);
    EXPECT_EQ(pairsOf(list), (Pairs{{tovi::KEY_DAEMON_PORT, "1"}, {tovi::KEY_DAEMON_PORT, "2"}}));
}

TEST(LoadConfigFile, MissingFileNullPathOrNullPlaceAddNothing)
{
    TempDir dir;
    ConfigList *list = nullptr;
    tovi::loadConfigFile((dir.path() + "/absent").c_str(), &list);
    tovi::loadConfigFile(dir.path().c_str(), &list);  // a directory: no entry can be read
    tovi::loadConfigFile(nullptr, &list);
    tovi::loadConfigFile(dir.write("p", "DaemonPort=1\n").c_str(), nullptr);
    EXPECT_EQ(list, nullptr);
}

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

// Each step: the result of findNextPair, the id and the value (none: null).
struct Step {
    int more;
    ConfigKey id;
    std::optional<std::string> value;
    bool operator==(const Step &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Step &s)
{
    return os << "{" << s.more << ", " << s.id << ", " << (s.value ? "\"" + *s.value + "\"" : "null") << "}";
}

std::vector<Step> scan(const std::string &content, int steps)
{
    TempDir dir;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(dir.write("p", content).c_str(), "r"));
    std::vector<Step> seen;
    for (int i = 0; i < steps && file; ++i) {
        ConfigKey id = tovi::KEY_DAEMON_PORT;
        char *value = reinterpret_cast<char *>(1);
        int more = tovi::findNextPair(file.get(), &id, &value);
        seen.push_back({more != 0 ? 1 : 0, id, value ? std::optional<std::string>(value) : std::nullopt});
        std::free(value);
    }
    return seen;
}

TEST(FindNextPair, TellsALineEndFromTheEndOfTheFile)
{
    EXPECT_EQ(scan("DaemonPort=1\nnoise\nOther=2\nDataDir=x", 5),
              (std::vector<Step>{{1, tovi::KEY_DAEMON_PORT, "1"},
                                 {1, tovi::KEY_UNKNOWN, std::nullopt},
                                 {1, tovi::KEY_UNKNOWN, std::nullopt},
                                 {0, tovi::KEY_DATA_DIR, "x"},
                                 {0, tovi::KEY_UNKNOWN, std::nullopt}}));
}

TEST(SkipComments, ReturnsTheFirstByteUnsignedOrEof)
{
    TempDir dir;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(dir.write("p", " /**/ \xff/* open").c_str(), "r"));
    ASSERT_TRUE(file);
    EXPECT_EQ(tovi::skipComments(file.get()), 0xff);
    EXPECT_EQ(tovi::skipComments(file.get()), EOF);
}

TEST(ConfigListNodes, FreshNodeAndFailedAppendLeaveTheListAlone)
{
    List fresh(tovi::newConfigList());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->id, tovi::KEY_UNKNOWN);
    EXPECT_EQ(fresh->value, nullptr);
    EXPECT_EQ(fresh->next, nullptr);
    EXPECT_EQ(tovi::addConfigList(nullptr, tovi::KEY_DATA_DIR, nullptr), nullptr);
    tovi::deleteConfigList(nullptr);
}

}  // namespace
