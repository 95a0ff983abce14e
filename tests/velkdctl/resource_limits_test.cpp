// velkd under resource limits, against a daemon double that answers as
// running (and goes once it is asked to stop): too few descriptors, too
// little address space to start, and no file size for its output.  Each
// row states its outcome: the word's outcome text and exit status, with
// the request the daemon got; or an own failure, "Failed" and exit 4 for a
// daemon request, "Not running" for status, "Failed" and 1 for svcStart and
// svcStop, with the reason on standard error and nothing asked of the
// daemon; or a start failure, which the loader states
// and velkd never reaches.  No row launches a java beside the running
// daemon, and every row ends within its bound.
//
// The descriptor rows follow what velkd holds at once besides its three
// standard descriptors, which it opens on /dev/null where they are closed:
// each properties file while it reads it, its UDP socket for the port
// query, then the admin connection and the
// socket that asks the kernel who owns the daemon's end; as root, svcStart
// and svcStop hold their lock file (opened beside its directory) on top.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include "support/daemon_double.h"
#include "support/daemon_setup.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

const char kPrlimit[] = "/usr/bin/prlimit";

struct Limit {
    const char *name;
    std::string prlimit;    // prlimit's option
    int files = 0;          // the descriptor limit it sets, or 0
    bool stdinOpen = true;  // else velkd starts with descriptor 0 closed
    bool outToFile = false; // standard output to a file (the file-size limit bites there)
    bool startFails = false;
};

void PrintTo(const Limit &l, std::ostream *os) { *os << l.name; }

std::vector<Limit> limits()
{
    std::vector<Limit> rows;
    static const char *const withStdin[] = {"Files3", "Files4", "Files5", "Files6", "Files7", "Files8"};
    static const char *const withoutStdin[] = {"Files3NoStdin", "Files4NoStdin", "Files5NoStdin",
                                               "Files6NoStdin", "Files7NoStdin", "Files8NoStdin"};
    for (int n = 3; n <= 8; ++n) {
        const std::string option = "--nofile=" + std::to_string(n) + ":" + std::to_string(n);
        // With the three standard descriptors open, a limit of three leaves
        // the loader none for the C library.
        rows.push_back({.name = withStdin[n - 3], .prlimit = option, .files = n, .startFails = n == 3});
        rows.push_back({.name = withoutStdin[n - 3], .prlimit = option, .files = n, .stdinOpen = false});
    }
    // A megabyte maps no C library, whatever velkd's own size; a quarter of
    // a gigabyte is a hundred times what velkd needs.
    rows.push_back({.name = "AddressSpaceTooSmallToStart", .prlimit = "--as=1048576", .startFails = true});
    rows.push_back({.name = "AddressSpaceAmple", .prlimit = "--as=268435456"});
    rows.push_back({.name = "FileSizeZero", .prlimit = "--fsize=0", .outToFile = true});
    return rows;
}

// What one run ends with.
struct Outcome {
    std::string out;
    int exitStatus;
    // A text of the "velkd: " line on standard error; nullopt: not checked.
    std::optional<std::string> errHas;
    bool reachesDaemon = false;  // the word's request reached the double
};

// From the descriptor limit on, a word ends with the outcome.
struct Step {
    int fromFiles;
    Outcome outcome;
};

struct Word {
    const char *word;
    char request;            // the byte that shows the double saw the word
    std::vector<Step> ladder;      // by the descriptor limit, lowest first
    std::vector<Step> rootLadder;  // as root, where it differs
};

void PrintTo(const Word &w, std::ostream *os) { *os << w.word; }

// With no descriptor left for velkd.properties, velkd does not know the
// daemon's port: the row ends before anything is asked or launched.
const std::string kNoSettings = std::string("velkd could not read its settings: ") + VELK_TEST_PROPERTIES_DIR +
                                "/velkd.properties: Too many open files";
const char kNoOwnerQuery[] = "velkd could not ask the kernel who owns the daemon's socket: Too many open files";
const char kNoLockFile[] = "could not be opened: Too many open files";

// The ladder of svcStart or svcStop, whose own failures are "Failed", 1.
Word serviceWord(const char *word, char request, const std::string &progress)
{
    const Outcome failed{progress + "Failed\n", 1, {}};
    auto failing = [&failed](const char *why) {
        Outcome o = failed;
        o.errHas = why;
        return o;
    };
    const Outcome ok{progress + "OK\n", 0, "", true};
    return {word,
            request,
            {{3, failing(kNoSettings.c_str())}, {4, failing(kNoOwnerQuery)}, {5, ok}},
            {{3, failing(kNoSettings.c_str())}, {4, failing(kNoLockFile)}, {5, failing(kNoOwnerQuery)}, {6, ok}}};
}

// The ladder of a daemon request that fails with 4, velkd's own failure,
// without a socket and when it has none left to check the daemon's end.
Word requestWord(const char *word, char request, const std::string &progress)
{
    return {word,
            request,
            {{3, {progress + "Failed\n", 4, kNoSettings}},
             {4, {progress + "Failed\n", 4, kNoOwnerQuery}},
             {5, {progress + "OK\n", 0, "", true}}},
            {}};
}

std::vector<Word> words()
{
    const std::string status = "Checking Tesmar status ... ";
    return {
        // A status that velkd itself cannot make, at whichever step (its
        // settings unread included), is "Not running" with the reason.
        {"status",
         9,
         {{3, {status + "Not running\n", 3, kNoSettings}},
          {4, {status + "Not running\n", 3, kNoOwnerQuery}},
          {5, {status + "Running\n", 0, "", true}}},
         {}},
        requestWord("reload", 6, "Reloading Tesmar ... "),
        requestWord("change-detect", 1, "Requesting a Tesmar change detection ... "),
        serviceWord("svcStart", 9, "Starting Tesmar ... "),
        serviceWord("svcStop", 10, "Stopping Tesmar ... "),
    };
}

// The outcome of word under limit, for a velkd that starts.
Outcome expectedOutcome(const Limit &limit, const Word &word)
{
    const std::vector<Step> &ladder = ::geteuid() == 0 && !word.rootLadder.empty() ? word.rootLadder : word.ladder;
    if (limit.files == 0)
        return ladder.back().outcome;
    Outcome outcome = ladder.front().outcome;
    for (const Step &step : ladder)
        if (limit.files >= step.fromFiles)
            outcome = step.outcome;
    return outcome;
}

class ResourceLimits : public ::testing::TestWithParam<std::tuple<Limit, Word>> {};

TEST_P(ResourceLimits, EachRowEndsWithItsOutcome)
{
    if (!kOwnsDirs)
        GTEST_SKIP() << kOwnsDirsSkip;
    if (::access(kPrlimit, X_OK) != 0)
        GTEST_SKIP() << "no prlimit";
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's runtime needs descriptors and address space of its own
    // before main: under these limits it fails or spins in itself.
    GTEST_SKIP() << "velkd is built with the address sanitizer";
#endif
    const auto &[limit, word] = GetParam();
    TempDir dir;
    DoubleScript script = scriptWithTokenIn(dir, "Rz4wK8pLm2Qx7VbN3cTj9HsD");
    script.exitAfterStop = 0ms;
    DaemonDouble daemon(script);
    ASSERT_EQ(daemon.error(), "");
    PropertiesFiles props(daemonProperties(daemon.daemonPort(), 1));

    // A java that only leaves a mark: the daemon runs already.
    const std::string mark = dir.path() + "/java-ran";
    std::filesystem::create_directory(dir.path() + "/bin");
    const std::string java = dir.write("bin/java", "#!/bin/sh\ntouch '" + mark + "'\n");
    ::chmod(java.c_str(), 0700);

    // velkd gets no descriptor but the standard three (whatever this test
    // process holds): the descriptor limits count from there.
    const std::string outFile = dir.path() + "/out";
    std::string command = "exec 3>&- 4>&- 5>&- 6>&- 7>&-; exec " +
                          shellWords({kPrlimit, limit.prlimit, VELKD_BINARY, word.word});
    if (!limit.stdinOpen)
        command += " <&-";
    if (limit.outToFile)
        command += " >" + shellWords({outFile});
    ProcessOptions o;
    o.limit = 40s;
    o.env["JAVA_HOME"] = dir.path();
    ProcessResult r = runProcess({"/bin/sh", "-c", command}, o);
    const std::string out = limit.outToFile ? readText(outFile) : r.out;
    const DoubleRecord rec = daemon.record();
    const bool requested =
        std::find(rec.requests.begin(), rec.requests.end(), std::string(1, word.request)) != rec.requests.end();

    EXPECT_FALSE(r.timedOut);
    EXPECT_LT(r.elapsed, 10s) << "a failure of velkd's own ends the wait at once";
    EXPECT_FALSE(std::filesystem::exists(mark)) << "a java was launched beside the running daemon";
    if (limit.startFails) {
        // The loader says why velkd never ran.
        EXPECT_EQ(out, "");
        EXPECT_EQ(r.exitStatus, 127) << r.err;
        EXPECT_NE(r.err.find("error while loading shared libraries"), std::string::npos) << r.err;
        EXPECT_EQ(rec.queries.size(), 0u) << "velkd asked the daemon";
        return;
    }
    Outcome expected = expectedOutcome(limit, word);
    if (limit.outToFile)
        expected.out.clear();  // nothing fits a limit of 0
    EXPECT_EQ(out, expected.out);
    EXPECT_EQ(r.exitStatus, expected.exitStatus) << r.err;
    if (expected.errHas && expected.errHas->empty()) {
        EXPECT_EQ(r.err, "");
    } else if (expected.errHas) {
        EXPECT_EQ(r.err.rfind("velkd: ", 0), 0u) << r.err;
        const size_t at = r.err.find(*expected.errHas);
        EXPECT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(*expected.errHas, at + 1), std::string::npos) << "the cause named twice: " << r.err;
    }
    EXPECT_EQ(requested, expected.reachesDaemon) << "requests the double got: " << rec.requests.size();
    if (!expected.reachesDaemon) {
        EXPECT_EQ(rec.tokens.size(), 0u) << "velkd sent a token";
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, ResourceLimits, ::testing::Combine(::testing::ValuesIn(limits()), ::testing::ValuesIn(words())),
                         [](const auto &info) {
                             std::string word = std::get<1>(info.param).word;
                             word.erase(std::remove(word.begin(), word.end(), '-'), word.end());
                             return std::string(std::get<0>(info.param).name) + "_" + word;
                         });

}  // namespace
