// The properties reader over real files: which pairs a file yields.
#include "properties_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

// Hands the head of a list to deleteConfigList, so a unique_ptr can own the list and still release
// it when a failed assertion leaves the test early.
struct ListDeleter {
    void operator()(ConfigList *list) const { tovi::deleteConfigList(list); }
};
using List = std::unique_ptr<ConfigList, ListDeleter>;

// Follows the next links from the head and copies id and value of each node, so the result stays
// valid after the list is deleted. A null list gives an empty vector, which is how a file without
// known pairs compares equal to {}.
Pairs pairsOf(const ConfigList *list)
{
    Pairs pairs;
    for (; list != nullptr; list = list->next)
        pairs.emplace_back(list->id, list->value);
    return pairs;
}

// Loads one file into a list that starts out empty. The pairs are copied into the return value
// before owner goes out of scope and deletes the nodes.
Pairs readFile(const std::string &path)
{
    ConfigList *list = nullptr;
    tovi::loadConfigFile(path.c_str(), &list);
    // Ownership is taken only after the load: loadConfigFile sets the head through &list, and an
    // owner made earlier would hold the null from before.
    List owner(list);
    return pairsOf(list);
}

// One file content and the pairs it must yield, in file order. The name becomes part of the test's
// name, so it must be unique in its table and hold only letters, digits and underscores.
struct ReadCase {
    const char *name;
    std::string content;
    Pairs expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the whole
// case, whose content can run to thousands of bytes.
void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

class ReadFile : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadFile, YieldsThePairsInFileOrder)
{
    TempDir dir;
    EXPECT_EQ(readFile(dir.write("velkd.properties", GetParam().content)), GetParam().expected);
}

// These two strings must stay above readCases: objects of one source file are initialised in the
// order of their definition, and the table copies from them.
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

// The lambda turns each case's name into the test's suffix; without it GoogleTest would number the
// cases, and a failure would not say which one it was.
INSTANTIATE_TEST_SUITE_P(Files, ReadFile, ::testing::ValuesIn(readCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The second load gets a head that is no longer null and must add its pair behind the first one,
// not replace it, although both have the same key.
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
    // No owner is made for this list: the test passes only if it is still null at the end, and
    // then there is nothing to delete.
    ConfigList *list = nullptr;
    tovi::loadConfigFile((dir.path() + "/absent").c_str(), &list);
    tovi::loadConfigFile(dir.path().c_str(), &list);  // a directory: no entry can be read
    tovi::loadConfigFile(nullptr, &list);
    // With no place for a list there is no result to look at; the call only has to return.
    tovi::loadConfigFile(dir.write("p", "DaemonPort=1\n").c_str(), nullptr);
    EXPECT_EQ(list, nullptr);
}

// A properties file that is no regular file counts as absent: a FIFO
// without a writer, devices that never end and a directory.  Each is read in
// a child of the test with a bound on time, and the child's peak memory and
// descriptors are checked; a symbolic link to a regular file is still read.
struct FileKindCase {
    const char *name;
    // Creates the entry under test at path. The directory is passed as well for cases that need a
    // second file, such as the target of a link.
    std::function<void(const std::string &path, const TempDir &dir)> make;
    // How many pairs the load must give: 0 for a kind that is passed over, 1 for the link to a
    // regular file.
    size_t pairs;
};

void PrintTo(const FileKindCase &c, std::ostream *os) { *os << c.name; }

class FileKinds : public ::testing::TestWithParam<FileKindCase> {};

// Counts the symbolic links in /proc/self/fd, one for each open descriptor. The iteration itself
// holds a descriptor on that directory, which is counted too, so only the difference of two calls
// means anything.
int descriptorCount()
{
    int n = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        n += entry.is_symlink() ? 1 : 0;
    return n;
}

// The child loads the file and sends two ints through a pipe: the number of pairs and the number
// of descriptors gained. The parent waits for them with a time limit, so a read that never ends
// fails this one test and does not hang the whole run.
TEST_P(FileKinds, OnlyARegularFileIsRead)
{
    TempDir dir;
    std::string path = dir.path() + "/velkd.properties";
    GetParam().make(path, dir);

    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    rusage self{};
    // The child starts as a copy of this process, so its peak memory includes what the test
    // already held. This baseline is subtracted further down.
    getrusage(RUSAGE_SELF, &self);
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        // Counted after the read end is closed; otherwise that close would lower the later count
        // and could hide one leaked descriptor.
        int before = descriptorCount();
        ConfigList *list = nullptr;
        tovi::loadConfigFile(path.c_str(), &list);
        int got[2] = {static_cast<int>(pairsOf(list).size()), descriptorCount() - before};
        tovi::deleteConfigList(list);
        // _exit leaves without running exit handlers or flushing stdio buffers copied from the
        // parent, so no test output appears twice.
        _exit(write(report[1], got, sizeof got) == sizeof got ? 0 : 1);
    }
    // The parent gives up its write end, so the child holds the last one. If the child dies
    // without a report, the pipe hangs up and poll returns at once instead of using up the 3
    // seconds.
    close(report[1]);
    pollfd p{report[0], POLLIN, 0};
    // A hang-up counts as ended as well; the read below then gets 0 bytes and reported becomes
    // false.
    bool ended = poll(&p, 1, 3000) == 1;
    auto elapsed = std::chrono::steady_clock::now() - start;
    // The kill has to come before wait4, which would otherwise block for as long as the child
    // keeps reading.
    if (!ended)
        kill(child, SIGKILL);
    int got[2] = {-1, -1};
    bool reported = ended && read(report[0], got, sizeof got) == sizeof got;
    close(report[0]);
    int status = 0;
    rusage usage{};
    // The child is reaped before the assertions that can leave the test, so a failure leaves no
    // zombie behind. wait4 is used because it also gives the resource usage of just this child.
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);

    // Linux gives ru_maxrss in kB, so the bound is 32 MiB of growth. A reader that collected the
    // bytes of /dev/zero would soon pass it.
    EXPECT_LT(usage.ru_maxrss - self.ru_maxrss, 32 * 1024) << "peak kB above the test's own";
    ASSERT_TRUE(ended) << "still reading after 3 s";
    EXPECT_LT(elapsed, std::chrono::seconds(1));
    ASSERT_TRUE(reported);
    EXPECT_EQ(static_cast<size_t>(got[0]), GetParam().pairs);
    EXPECT_EQ(got[1], 0) << "descriptors left open";
}

// The two device links give endless data and the FIFO has no writer, so an ordinary open or read
// to the end would not finish. The last case shows that a link is judged by its target and not
// refused for being a link.
const FileKindCase fileKindCases[] = {
    {"FifoWithoutWriter", [](const std::string &path, const TempDir &) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
     0},
    {"LinkToDevZero", [](const std::string &path, const TempDir &) { std::filesystem::create_symlink("/dev/zero", path); },
     0},
    {"LinkToDevUrandom",
     [](const std::string &path, const TempDir &) { std::filesystem::create_symlink("/dev/urandom", path); }, 0},
    {"Directory", [](const std::string &path, const TempDir &) { std::filesystem::create_directory(path); }, 0},
    {"LinkToRegularFile",
     [](const std::string &path, const TempDir &dir) {
         // The target is written into the same temporary directory, so it goes away together with
         // the link.
         std::filesystem::create_symlink(dir.write("real", "DaemonPort=1\n"), path);
     },
     1},
};

INSTANTIATE_TEST_SUITE_P(Kinds, FileKinds, ::testing::ValuesIn(fileKindCases),
                         [](const auto &info) { return std::string(info.param.name); });

// What became of a file: read, absent, passed over (it is there but is no
// settings file this user may read) or a failure of the reader's own; a
// file not read whole adds nothing to the list, which keeps what it held.
struct FileEndCase {
    const char *name;
    std::function<void(const std::string &path, const TempDir &dir)> make;
    // The expected end, and below it the text fileReadText must give for it; a file that was read
    // has an empty text.
    tovi::FileEnd end;
    std::string text;
    bool asRoot = true;  // false: root reads what the case makes unreadable
};

void PrintTo(const FileEndCase &c, std::ostream *os) { *os << c.name; }

class FileEnds : public ::testing::TestWithParam<FileEndCase> {};

// What one case's load gives: its end, its text, and whether the list kept
// what it held before.
struct FileEndSeen {
    tovi::FileEnd end;
    std::string text;
    // Set to true without a comparison when the file was read, since its pairs are then rightly
    // added to the list.
    bool kept;
};

// Loads first, which must hold just DataDir=/kept, and then the file under test into the same
// list. Unless that second file was read, the list must still be that single pair, so a partly
// read file shows up as a difference. If the first load fails, the result says so in its text and
// cannot be taken for a case's own outcome.
FileEndSeen loadAfterAKeptPair(const std::string &first, const std::string &path)
{
    ConfigList *list = nullptr;
    if (tovi::loadConfigFile(first.c_str(), &list).end != tovi::FileEnd::Read)
        return {tovi::FileEnd::Failed, "the first file was not read", false};
    const tovi::FileRead read = tovi::loadConfigFile(path.c_str(), &list);
    List owner(list);
    const Pairs kept{{tovi::KEY_DATA_DIR, "/kept"}};
    return {read.end, tovi::fileReadText(read), read.end == tovi::FileEnd::Read || pairsOf(list) == kept};
}

// Root reads what a case makes unreadable: such a case loads in a child
// that has become nobody, and sends back what it saw.
FileEndSeen loadAfterAKeptPairAsNobody(const std::string &first, const std::string &path, const TempDir &dir)
{
    // Others need search permission on the directory to reach the files in it. Without that, the
    // first load would already fail, and the refusal would not come from the file's own mode.
    if (::chmod(dir.path().c_str(), 0755) != 0)
        return {tovi::FileEnd::Failed, "chmod failed", false};
    int fds[2];
    if (::pipe(fds) != 0)
        return {tovi::FileEnd::Failed, "pipe failed", false};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // The order matters: groups and group ids go first, because once the user id is given up
        // the process may no longer change them. Real, effective and saved ids are all set, so
        // nothing of root is left to return to.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(1);
        const FileEndSeen seen = loadAfterAKeptPair(first, path);
        // The message is one digit for the end, then k or - for kept, then the text, for example a
        // digit followed by "kPermission denied". The parent decodes just one character for the
        // end, so the values of FileEnd must stay below 10.
        const std::string out = std::to_string(static_cast<int>(seen.end)) + (seen.kept ? "k" : "-") + seen.text;
        ::_exit(::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    // Reads until the child's exit closes the last write end. The parent's own copy is closed
    // above; if it were still open, this loop would never see the end of the data.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    // A failed fork is tested first, since waitpid with -1 would wait for any child. Two
    // characters are the shortest valid message: the digit and the kept mark, with an empty text.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        out.size() < 2)
        return {tovi::FileEnd::Failed, "the child as nobody failed", false};
    return {static_cast<tovi::FileEnd>(out[0] - '0'), out.substr(2), out[1] == 'k'};
}

// Makes the entry, loads it behind a kept pair and compares all three results. Only a test running
// as root needs the child: for another user the file's mode already has its effect in this
// process.
TEST_P(FileEnds, AreToldApart)
{
    const FileEndCase &c = GetParam();
    TempDir dir;
    const std::string path = dir.path() + "/velkd.properties";
    c.make(path, dir);
    // This content has to match the pair that loadAfterAKeptPair compares with.
    const std::string first = dir.write("first", "DataDir=/kept\n");
    const FileEndSeen seen = !c.asRoot && geteuid() == 0 ? loadAfterAKeptPairAsNobody(first, path, dir)
                                                         : loadAfterAKeptPair(first, path);
    EXPECT_EQ(seen.end, c.end);
    EXPECT_EQ(seen.text, c.text);
    EXPECT_TRUE(seen.kept);
}

// Writes content to a path the caller chose. It goes through c_str, so content with a NUL would be
// cut there. A failed ASSERT leaves only this function, not the test that called it.
void writeFile(const std::string &path, const std::string &content)
{
    std::FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(content.c_str(), f);
    std::fclose(f);
}

// Apart from "not a regular file", the texts are the C library's English messages for errno
// values: ENOENT, EACCES, ELOOP, ENAMETOOLONG and EIO. The Absent case creates nothing at all.
const FileEndCase fileEndCases[] = {
    {"Read", [](const std::string &path, const TempDir &) { writeFile(path, "DaemonPort=1\n"); }, tovi::FileEnd::Read,
     ""},
    {"Absent", [](const std::string &, const TempDir &) {}, tovi::FileEnd::Absent, "No such file or directory"},
    {"Directory", [](const std::string &path, const TempDir &) { std::filesystem::create_directory(path); },
     tovi::FileEnd::PassedOver, "not a regular file"},
    {"Fifo", [](const std::string &path, const TempDir &) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
     tovi::FileEnd::PassedOver, "not a regular file"},
    {"Unreadable",
     [](const std::string &path, const TempDir &) {
         // The content is written while the file still has its normal mode; the chmod to 0
         // afterwards takes away every permission, the owner's included.
         writeFile(path, "DaemonPort=1\n");
         ::chmod(path.c_str(), 0);
     },
     tovi::FileEnd::PassedOver, "Permission denied", false},
    {"LinkLoop", [](const std::string &path, const TempDir &) { std::filesystem::create_symlink(path, path); },
     tovi::FileEnd::Failed, "Too many levels of symbolic links"},
    {"NameTooLong",
     [](const std::string &path, const TempDir &dir) {
         // The link itself has a short name, but the last part of its target is 300 bytes, above
         // the 255 that Linux file systems commonly allow, so the failure comes from following the
         // link.
         std::filesystem::create_symlink(dir.path() + "/" + std::string(300, 'n'), path);
     },
     tovi::FileEnd::Failed, "File name too long"},
    // A regular file of the kernel's whose read fails.
    {"ReadFails", [](const std::string &path, const TempDir &) { std::filesystem::create_symlink("/proc/self/mem", path); },
     tovi::FileEnd::Failed, "Input/output error"},
};

INSTANTIATE_TEST_SUITE_P(Files, FileEnds, ::testing::ValuesIn(fileEndCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A path that runs through a regular file gives ENOTDIR rather than ENOENT. It counts as absent
// all the same, and the errno value is kept in the result.
TEST(LoadConfigFile, UnderARegularFileIsAbsent)
{
    TempDir dir;
    const std::string file = dir.write("file", "");
    ConfigList *list = nullptr;
    const tovi::FileRead read = tovi::loadConfigFile((file + "/velkd.properties").c_str(), &list);
    EXPECT_EQ(read.end, tovi::FileEnd::Absent);
    EXPECT_EQ(read.error, ENOTDIR);
    EXPECT_EQ(list, nullptr);
}

// No descriptor left to open the file with: a failure of the reader's own,
// told in a child of the test that has used up its descriptors.
TEST(LoadConfigFile, NoDescriptorLeftIsAFailure)
{
    TempDir dir;
    const std::string path = dir.write("velkd.properties", "DaemonPort=1\n");
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Both limits are lowered in the child only, so the test process keeps its own. A small
        // number keeps the loop below short.
        rlimit few{64, 64};
        setrlimit(RLIMIT_NOFILE, &few);
        // Copies descriptor 0 until no number below the limit is free. Descriptor 0 must be open
        // for this: dup would otherwise fail at once and leave the other numbers unused. The pipe
        // and the path were made before, as neither could be made now.
        while (dup(0) >= 0) {
        }
        ConfigList *list = nullptr;
        const tovi::FileRead read = tovi::loadConfigFile(path.c_str(), &list);
        // The errno value is sent only if the list is still null; -1 stands for a list that was
        // touched and can never equal EMFILE.
        const int got[2] = {static_cast<int>(read.end), list == nullptr ? read.error : -1};
        _exit(write(report[1], got, sizeof got) == sizeof got ? 0 : 1);
    }
    // With the parent's write end closed, the read below returns 0 instead of blocking if the
    // child dies before it reports.
    close(report[1]);
    int got[2] = {-1, -1};
    const bool reported = read(report[0], got, sizeof got) == sizeof got;
    close(report[0]);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    ASSERT_TRUE(reported);
    EXPECT_EQ(got[0], static_cast<int>(tovi::FileEnd::Failed));
    EXPECT_EQ(got[1], EMFILE);
}

// A file larger than one block (64 KiB): whatever of an entry falls on the
// last byte of the first block and the first of the next reads as it does
// within a block.  A line of an unknown key fills the first block up to
// split bytes before its end.
struct AcrossBlocksCase {
    const char *name;
    std::string piece;
    std::size_t split;  // the piece's first byte in the second block
    // The pairs of the piece alone; the test adds the TransactionTimeout pair that it appends to
    // each file.
    Pairs expected;
};

void PrintTo(const AcrossBlocksCase &c, std::ostream *os) { *os << c.name; }

class AcrossBlocks : public ::testing::TestWithParam<AcrossBlocksCase> {};

// Places the piece so that its byte number split is the first of the second block. For split 5 the
// filler is 65536 - 5 = 65531 bytes: 7 for "Filler=", 65523 times f and a line end. Of
// "DaemonPort=1" the bytes "Daemo" then end the first block and "nPort=1" starts the second.
TEST_P(AcrossBlocks, ReadsAsWithinABlock)
{
    const AcrossBlocksCase &c = GetParam();
    const std::size_t block = 64 * 1024;
    const std::size_t filler = block - c.split;
    std::string content = "Filler=" + std::string(filler - 8, 'f') + "\n" + c.piece;
    // Checks the sum above: if the filler's key or length changes, the test stops here instead of
    // passing with a piece that no longer crosses the boundary.
    ASSERT_EQ(content.substr(block - c.split, c.piece.size()), c.piece);
    content += std::string(block, ' ') + "\nTransactionTimeout=9";  // a third block
    TempDir dir;
    Pairs expected = c.expected;
    expected.emplace_back(tovi::KEY_TRANSACTION_TIMEOUT, "9");
    EXPECT_EQ(readFile(dir.write("velkd.properties", content)), expected);
}

// Each split cuts at the spot its name tells. CrLf has 12 bytes of text and the CR before the cut,
// so the LF opens the second block; CommentClosing cuts between the last star and its slash;
// NulInTheValue makes the NUL the first byte of the new block.
const AcrossBlocksCase acrossBlocksCases[] = {
    {"Key", "DaemonPort=1\n", 5, {{tovi::KEY_DAEMON_PORT, "1"}}},
    {"Value", "DataDir=/var/lib\n", 11, {{tovi::KEY_DATA_DIR, "/var/lib"}}},
    {"CommentOpening", "/* DaemonPort=3 */DataDir=d\n", 1, {{tovi::KEY_DATA_DIR, "d"}}},
    {"CommentClosing", "/* c **/DaemonPort=2\n", 7, {{tovi::KEY_DAEMON_PORT, "2"}}},
    {"CommentNotClosedByItsOwnStar", "/*/ DaemonPort=3 */DataDir=d\n", 2, {{tovi::KEY_DATA_DIR, "d"}}},
    {"DroppedSlash", "/DaemonPort=4\n", 1, {{tovi::KEY_DAEMON_PORT, "4"}}},
    {"CrLf", "DaemonPort=5\r\nDataDir=e\n", 13, {{tovi::KEY_DAEMON_PORT, "5"}, {tovi::KEY_DATA_DIR, "e"}}},
    {"NulInTheValue", "DataDir=ab\0cd\nDaemonPort=6\n"s, 10, {{tovi::KEY_DATA_DIR, "ab"}, {tovi::KEY_DAEMON_PORT, "6"}}},
    {"UnknownKeysValue", "Other=xyz\nDaemonPort=7\n", 7, {{tovi::KEY_DAEMON_PORT, "7"}}},
    {"BlanksAroundTheEquals", "DaemonPort   =   8\n", 14, {{tovi::KEY_DAEMON_PORT, "8"}}},
};

INSTANTIATE_TEST_SUITE_P(Files, AcrossBlocks, ::testing::ValuesIn(acrossBlocksCases),
                         [](const auto &info) { return std::string(info.param.name); });

// unique_ptr calls its deleter only for a pointer that is not null, so a failed fopen never
// reaches fclose.
struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

// Each step: the result of findNextPair, the id and the value (none: null).
struct Step {
    // Stored as 0 or 1, because scan reduces any nonzero result to 1.
    int more;
    ConfigKey id;
    std::optional<std::string> value;
    bool operator==(const Step &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Step &s)
{
    return os << "{" << s.more << ", " << s.id << ", " << (s.value ? "\"" + *s.value + "\"" : "null") << "}";
}

// Calls findNextPair the given number of times and records each result, going on even after it has
// returned 0. If the file cannot be opened, the vector stays empty and the comparison fails.
std::vector<Step> scan(const std::string &content, int steps)
{
    TempDir dir;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(dir.write("p", content).c_str(), "r"));
    std::vector<Step> seen;
    for (int i = 0; i < steps && file; ++i) {
        // Both outputs start with values that no step of the test expects by default, so a call
        // that leaves one of them unset is not mistaken for an unknown key with a null value.
        ConfigKey id = tovi::KEY_DAEMON_PORT;
        char *value = reinterpret_cast<char *>(1);
        int more = tovi::findNextPair(file.get(), &id, &value);
        seen.push_back({more != 0 ? 1 : 0, id, value ? std::optional<std::string>(value) : std::nullopt});
        // The value belongs to the caller and is released with free, after its text has been
        // copied into the step; free accepts the null of an unknown key.
        std::free(value);
    }
    return seen;
}

// A line without an equals sign and a line with an unknown key look the same: 1, KEY_UNKNOWN and
// no value. The last line ends with the file, so its pair comes together with 0; a caller must
// therefore use the pair before it stops on 0. One more call at the end gives 0 and no pair.
TEST(FindNextPair, TellsALineEndFromTheEndOfTheFile)
{
    EXPECT_EQ(scan("DaemonPort=1\nnoise\nOther=2\nDataDir=x", 5),
              (std::vector<Step>{{1, tovi::KEY_DAEMON_PORT, "1"},
                                 {1, tovi::KEY_UNKNOWN, std::nullopt},
                                 {1, tovi::KEY_UNKNOWN, std::nullopt},
                                 {0, tovi::KEY_DATA_DIR, "x"},
                                 {0, tovi::KEY_UNKNOWN, std::nullopt}}));
}

// The byte 0xff held in a signed char would be -1, the same as EOF, so it must come back as 255.
// The second call meets a comment that is never closed, runs to the end of the file and gives EOF.
TEST(SkipComments, ReturnsTheFirstByteUnsignedOrEof)
{
    TempDir dir;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(dir.write("p", " /**/ \xff/* open").c_str(), "r"));
    ASSERT_TRUE(file);
    EXPECT_EQ(tovi::skipComments(file.get()), 0xff);
    EXPECT_EQ(tovi::skipComments(file.get()), EOF);
}

}  // namespace
