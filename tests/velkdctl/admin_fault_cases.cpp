/*
 * Builds the tables of admin exchange cases, pairing a change to a Scene with the output, exit
 * status, reach and sent bytes it must lead to. A test hands a row and a fresh Scene to
 * prepareScene, which runs the row's arrange step, checks that the host can play it and writes the
 * token file. Only then is the Scene's script complete, so the daemon double has to be built from
 * it afterwards. The same script.token serves as the token the test expects the double to have
 * recorded.
 */
#include "admin_fault_cases.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>

#include "support/daemon_setup.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Built by count because a "\0" literal converts to an empty string: "abc" + kNul has four bytes,
// while "abc" + std::string("\0") would have three.
const std::string kNul(1, '\0');
// 32 characters, longer than the 20 bytes of a token, so even the cases that leave the token line
// alone need velkd to cut it.
const char kDefaultTokenLine[] = "Tk7qP2vLx9mRw4ZcN8bYh3JdF6sGa1Ue";

const char kStatus[] = "Checking Tesmar status ... ";
const char kReload[] = "Reloading Tesmar ... ";
const char kChange[] = "Requesting a Tesmar change detection ... ";

// The progress texts end in a blank and have no line end, so line(kStatus, "Running") gives
// "Checking Tesmar status ... Running\n". The test compares this for equality, not as a pattern.
std::string line(const char *progress, const char *outcome) { return std::string(progress) + outcome + "\n"; }

bool haveUser(const char *name) { return getpwnam(name) != nullptr; }

// Precondition: the user exists. getpwnam returns null for an unknown name and the result is
// dereferenced directly.
uid_t uidOf(const char *name) { return getpwnam(name)->pw_uid; }

// With a closing port act nothing is bound to the UDP port, so the test expects the double to have
// recorded no query at all.
void noDaemon(Scene &s) { s.script.port = closing(); }

using enum Sent;
// In the rows, Answered goes with a request that got its answer byte, be it 0 or 1; Down with a
// UDP port that gave no reply; Present with a UDP reply followed by an exchange that broke off
// before an answer. Hence requestResult is 0 or 1 for Answered, and 4 or 5 for the other two.
constexpr Reach Answered = Reach::Answered;
constexpr Reach Down = Reach::Down;
constexpr Reach Present = Reach::Present;

// Standard error of each kind of failure.
const char kUnreached[] = "the daemon could not be reached: no answer from its UDP port [0-9]+ on 127\\.0\\.0\\.1.*";
// Shared by the replies that hold no usable port: one without its NUL, zero with or without a
// sign, letters, blanks, a lone NUL and 99999, which is above the highest port, 65535.
const char kNamesNoPort[] = "the daemon's UDP port [0-9]+ on 127\\.0\\.0\\.1 replied \".*\", which names no admin port";
// Only a prefix: stderrMatches wants the whole line matched, so each row appends the reason it
// expects.
const char kTokenFile[] = "the token file .* could not be read: ";
// The parentheses keep the alternation inside the line. Without them, the "velkd: " that
// stderrMatches puts in front would belong to the first alternative only and the line end to the
// second.
const char kNotNamed[] = "the daemon (did not name its token file within 1000 ms|closed the connection before naming its token file)";

}  // namespace

// Sets the defaults that a row's arrange step then changes. dir is declared before script, so the
// directory exists by the time its path is used; the token file itself does not exist until
// writeToken runs.
Scene::Scene()
{
    tokenLine = kDefaultTokenLine;
    script.tokenFile = dir.path() + "/token";
    // Longer than the 20 s limit the tests give a velkd run.
    script.lifetime = 30s;
}

// Reads tokenLine, tokenFileText and script.tokenFile, so changes to these must come before the
// call. It fills in script.token, so the double must be constructed after it.
void Scene::writeToken()
{
    // An empty tokenFileText still counts as set and gives an empty file; only an unset one falls
    // back to the token line and a second line. That second line shows whether velkd reads on past
    // the first.
    writeFile(script.tokenFile, tokenFileText.value_or(tokenLine + "\nsecond line\n"));
    // Sets the mode outright, so that the umask of the test run has no say in it.
    chmod(script.tokenFile.c_str(), 0600);
    script.token = expectedToken(tokenLine);
    // A file without a line end within its first 20 bytes is sent as it
    // stands, NULs after it.
    if (tokenFileText && tokenFileText->size() < 20 && tokenFileText->find('\n') == std::string::npos) {
        // Replaces the value derived from tokenLine, which is not in the file in this case. A text
        // of 10 characters becomes those 10 followed by 10 NULs, with no line end between them.
        script.token = *tokenFileText;
        script.token.resize(20, '\0');
    }
}

// Nothing opens the writing end, so a reader that opens this path in blocking mode would hang; the
// test would see that as a timeout.
std::string Scene::fifo() const
{
    std::string p = dir.path() + "/fifo";
    mkfifo(p.c_str(), 0600);
    return p;
}

std::string Scene::subdirectory() const
{
    std::string p = dir.path() + "/subdir";
    fs::create_directory(p);
    return p;
}

// Long paths need several levels, since a single file name may have at most 255 bytes on common
// Linux file systems. length must exceed the directory's own path by at least 2, for the slash and
// one character of name; with less, the unsigned subtraction wraps around. The file gets the
// tokenLine of the moment, so an arrange step that changes the line has to do so before this call.
std::string Scene::tokenFileOfPathLength(size_t length) const
{
    std::string p = dir.path();
    // Each turn adds 201 bytes and the loop ends with at most 256 left, which is a slash and a
    // name of 255. With a directory path of 23 bytes and a length of 1023, the rest goes 1000,
    // 799, 598, 397, 196: four directories, then a name of 195 characters. A turn starts with at
    // least 257 left, so at least 56 remain for the file.
    while (length - p.size() > 256) {
        p += "/" + std::string(200, 'd');
        fs::create_directory(p);
    }
    p += "/" + std::string(length - p.size() - 1, 't');
    writeFile(p, tokenLine + "\n");
    return p;
}

// The byte is the one the reference daemon takes for the request, read from
// its source ("OP_RELOAD = 6;"), so that velkd is held to the daemon's
// protocol and not to a copy of its own table.  svcStop sends the stop.
char requestByte(const std::string &command)
{
    // The names become those of the constants: "change-detect" turns into CHANGE_DETECT and
    // "svcStop" into STOP.
    std::string name = command == "svcStop" ? "stop" : command;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char ch) { return ch == '-' ? '_' : static_cast<char>(std::toupper(ch)); });
    std::ifstream source(REFERENCE_DAEMON_SOURCE);
    // The whole line has to match, with blanks allowed only at its ends. If the constant's
    // modifiers, spacing or decimal notation change in the reference source, this pattern has to
    // follow.
    const std::regex constant("\\s*private static final int OP_" + name + " = ([0-9]+);\\s*");
    std::smatch match;
    for (std::string text; std::getline(source, text);)
        if (std::regex_match(text, match, constant))
            return static_cast<char>(std::stoi(match[1]));
    // Also reached when the source cannot be opened, as the first getline then fails. The failure
    // is not fatal: the test is marked failed, but goes on with a request byte of 0.
    ADD_FAILURE() << "the reference daemon names no request byte OP_" << name;
    return 0;
}

// regex_match needs the entire text to fit, and "." matches no line end, so a second line on
// standard error fails the case even where the pattern ends in ".*". A pattern with alternatives
// must put them in parentheses.
bool stderrMatches(const std::string &text, const std::string &pattern)
{
    if (pattern.empty())
        return text.empty();
    return std::regex_match(text, std::regex("velkd: " + pattern + "\n"));
}

// The order matters: arrange sets needsRoot and script.user, which the two checks read, and
// afterToken works on the file that writeToken has just made. An ASSERT that fails inside
// afterToken leaves only that function; the failure is recorded, but "" is still returned and the
// case runs on.
std::string prepareScene(const FaultCase &c, Scene &scene)
{
    c.arrange(scene);
    if (scene.needsRoot && geteuid() != 0)
        return "needs root: files of another owner and a double running as another user";
    if (!scene.script.user.empty() && !haveUser(scene.script.user.c_str()))
        return "no user " + scene.script.user + " on this host";
    scene.writeToken();
    if (scene.afterToken)
        scene.afterToken(scene);
    return "";
}

// The same fault reads differently by command: with no daemon, status prints "Not running" and
// exits with 3, reload fails with 4, and svcStop succeeds with 0, as there is nothing left to
// stop. For status, silence and an unbound port leave standard error empty, while a reply that
// names no port is reported. ReplyFourDigits is the one row that goes through to the request.
std::vector<FaultCase> portQueryFaults()
{
    return {
        {.name = "NoDaemon", .command = "status", .arrange = noDaemon, .out = line(kStatus, "Not running"),
         .err = "", .exitStatus = 3, .requestResult = 4, .reach = Down, .sent = Nothing},
        {.name = "NoDaemonReload", .command = "reload", .arrange = noDaemon, .out = line(kReload, "Failed"),
         .err = kUnreached, .exitStatus = 4, .requestResult = 4, .reach = Down, .sent = Nothing},
        {.name = "NoDaemonStop", .command = "svcStop", .arrange = noDaemon, .out = "Stopping Tesmar ... OK\n",
         .err = "", .exitStatus = 0, .requestResult = 4, .reach = Down, .sent = Nothing},
        // Whatever answers the daemon's UDP port holds it: status says why it
        // reads "Not running" without a plain answer.
        {.name = "ReplyWithoutNul", .command = "status", .arrange = [](Scene &s) { s.script.port = send("{port}"); },
         .out = line(kStatus, "Not running"), .err = kNamesNoPort, .exitStatus = 3, .requestResult = 4,
         .reach = Present, .sent = Nothing},
        {.name = "ReplyZero", .command = "status", .arrange = [](Scene &s) { s.script.port = send("0" + kNul); },
         .out = line(kStatus, "Not running"), .err = kNamesNoPort, .exitStatus = 3, .requestResult = 4,
         .reach = Present, .sent = Nothing},
        {.name = "ReplyNotANumber", .command = "reload", .arrange = [](Scene &s) { s.script.port = send("abc" + kNul); },
         .out = line(kReload, "Failed"), .err = kNamesNoPort, .exitStatus = 4, .requestResult = 4,
         .reach = Present, .sent = Nothing},
        {.name = "ReplyPlusZero", .command = "status", .arrange = [](Scene &s) { s.script.port = send("+0" + kNul); },
         .out = line(kStatus, "Not running"), .err = kNamesNoPort, .exitStatus = 3, .requestResult = 4,
         .reach = Present, .sent = Nothing},
        {.name = "ReplyBlanks", .command = "status", .arrange = [](Scene &s) { s.script.port = send("   " + kNul); },
         .out = line(kStatus, "Not running"), .err = kNamesNoPort, .exitStatus = 3, .requestResult = 4,
         .reach = Present, .sent = Nothing},
        // The reply names the port of velkd's own query socket, where nothing
        // listens: the port is held all the same.
        {.name = "ReplyTheToolsOwnPort", .command = "status",
         .arrange = [](Scene &s) { s.script.port = send("{peer}" + kNul); }, .out = line(kStatus, "Not running"),
         .err = "the daemon's admin port [0-9]+ refused the connection", .exitStatus = 3, .requestResult = 4,
         .reach = Present, .sent = Nothing},
        {.name = "ReplyOutOfRange", .command = "status", .arrange = [](Scene &s) { s.script.port = send("99999" + kNul); },
         .out = line(kStatus, "Not running"), .err = kNamesNoPort, .exitStatus = 3, .requestResult = 4,
         .reach = Present, .sent = Nothing},
        {.name = "ReplySingleNul", .command = "reload", .arrange = [](Scene &s) { s.script.port = send(kNul); },
         .out = line(kReload, "Failed"), .err = std::string(kNamesNoPort), .exitStatus = 4, .requestResult = 4,
         .reach = Present, .sent = Nothing},
        {.name = "ReplyFourDigits", .command = "status",
         .arrange =
             [](Scene &s) {
                 // The port must be chosen before the reply is built from it. The test skips the
                 // case if the port turns out to be taken by the time the double wants it.
                 s.script.adminPort = freeFourDigitTcpPort();
                 s.script.port = send(std::to_string(s.script.adminPort) + kNul);
             },
         .out = line(kStatus, "Running"), .err = "", .exitStatus = 0, .requestResult = 0, .reach = Answered,
         .sent = Request},
        {.name = "Silent", .command = "status", .arrange = [](Scene &s) { s.script.port = silent(); },
         .out = line(kStatus, "Not running"), .err = "", .exitStatus = 3, .requestResult = 4, .reach = Down,
         .sent = Nothing},
        {.name = "SilentReload", .command = "reload", .arrange = [](Scene &s) { s.script.port = silent(); },
         .out = line(kReload, "Failed"), .err = kUnreached, .exitStatus = 4, .requestResult = 4, .reach = Down,
         .sent = Nothing},
    };
}

// The UDP query succeeds in these rows, so each expects Present, and Nothing sent: the token must
// not go out before a proper greeting. The busy greeting is a single NUL byte, built by count
// since the literal "\x00" would convert to an empty string; "\x02" has no such trouble.
std::vector<FaultCase> greetingFaults()
{
    return {
        {.name = "Busy", .command = "status", .arrange = [](Scene &s) { s.script.greeting = send(std::string(1, '\x00')); },
         .out = line(kStatus, "Not running"), .err = "the daemon greeted busy", .exitStatus = 3, .requestResult = 4,
         .reach = Present, .sent = Nothing},
        {.name = "SilentStatus", .command = "status", .arrange = [](Scene &s) { s.script.greeting = silent(); },
         .out = line(kStatus, "Not running"), .err = "the daemon did not greet within 1000 ms on its admin port [0-9]+",
         .exitStatus = 3, .requestResult = 4, .reach = Present, .sent = Nothing},
        {.name = "BusyReload", .command = "reload",
         .arrange = [](Scene &s) { s.script.greeting = send(std::string(1, '\x00')); },
         .out = line(kReload, "Failed"), .err = "the daemon greeted busy", .exitStatus = 4, .requestResult = 4,
         .reach = Present, .sent = Nothing},
        {.name = "OtherByte", .command = "reload", .arrange = [](Scene &s) { s.script.greeting = send("\x02"); },
         .out = line(kReload, "Failed"), .err = "the daemon greeted with 0x02", .exitStatus = 4, .requestResult = 4,
         .reach = Present, .sent = Nothing},
        {.name = "Silent", .command = "change-detect", .arrange = [](Scene &s) { s.script.greeting = silent(); },
         .out = line(kChange, "Failed"), .err = "the daemon did not greet within 1000 ms on its admin port [0-9]+",
         .exitStatus = 4, .requestResult = 4, .reach = Present, .sent = Nothing},
        // The connect never completes: the daemon holds the port all the same.
        {.name = "AcceptQueueFull", .command = "status", .arrange = [](Scene &s) { s.script.fillAcceptQueue = true; },
         .out = line(kStatus, "Not running"),
         .err = "the daemon's admin port [0-9]+ did not take the connection within 1000 ms", .exitStatus = 3,
         .requestResult = 4, .reach = Present, .sent = Nothing},
        {.name = "Closed", .command = "status", .arrange = [](Scene &s) { s.script.greeting = closing(); },
         .out = line(kStatus, "Not running"), .err = "the daemon's admin port [0-9]+ closed the connection before its greeting",
         .exitStatus = 3, .requestResult = 4, .reach = Present, .sent = Nothing},
    };
}

std::vector<FaultCase> tokenPathFaults()
{
    // Each failure here ends before the token is sent, hence Sent::Nothing, and has 5 as exit
    // status and request result, against the 4 of an exchange that breaks off at the greeting.
    // FaultCase keeps the name as a bare pointer, so pass a string literal.
    const auto failed = [](const char *name, std::function<void(Scene &)> arrange, std::string err) {
        return FaultCase{.name = name, .command = "reload", .arrange = std::move(arrange),
                         .out = line(kReload, "Failed"), .err = std::move(err), .exitStatus = 5,
                         .requestResult = 5, .reach = Present, .sent = Nothing};
    };
    // The counterparts of the failures: a path at the length limit and a file owned by the
    // daemon's user must still work, so a check that refuses too much fails here.
    const auto accepted = [](const char *name, std::function<void(Scene &)> arrange) {
        return FaultCase{.name = name, .command = "reload", .arrange = std::move(arrange),
                         .out = line(kReload, "OK"), .err = "", .exitStatus = 0, .requestResult = 0,
                         .reach = Answered, .sent = Request};
    };
    // The patterns pass through two layers of escaping: four backslashes in a literal are two in
    // the regex and match one in velkd's output. So "\\\\x1b" stands for the four printed
    // characters \x1b, not for the escape byte.
    return {
        failed("Silent", [](Scene &s) { s.script.path = silent(); }, kNotNamed),
        failed("Closed", [](Scene &s) { s.script.path = closing(); }, kNotNamed),
        failed("ClosedBeforeNul", [](Scene &s) { s.script.path = send(s.script.tokenFile); }, kNotNamed),
        // Each piece comes inside the one-second timeout, the whole path
        // does not: the bound is the whole path's (or, in a wait, what is
        // left of it).
        failed("InSlowPieces", [](Scene &s) { s.script.pathPieceDelay = 400ms; },
               "the daemon did not name its token file within (1000 ms|the [0-9]+ ms left of the wait)"),
        failed("Empty", [](Scene &s) { s.script.path = send(kNul); }, "the daemon named an empty token file path"),
        failed("MissingFile", [](Scene &s) { s.script.path = send(s.dir.path() + "/missing" + kNul); },
               std::string(kTokenFile) + "No such file or directory"),
        failed("Fifo", [](Scene &s) { s.script.path = send(s.fifo() + kNul); },
               std::string(kTokenFile) + "not a regular file"),
        failed("Device", [](Scene &s) { s.script.path = send("/dev/null" + kNul); },
               "the token file /dev/null could not be read: not a regular file"),
        failed("Directory", [](Scene &s) { s.script.path = send(s.subdirectory() + kNul); },
               std::string(kTokenFile) + "not a regular file"),
        // The daemon's bytes reach the terminal escaped, the escape's own
        // backslash too.
        failed("NonPrintableBytes", [](Scene &s) { s.script.path = send(s.dir.path() + "/\x1b[2J\n\x7f\\" + kNul); },
               "the token file /.*/\\\\x1b\\[2J\\\\x0a\\\\x7f\\\\x5c could not be read: No such file or directory"),
        // The first 1023 bytes name a good token file: a reader that cuts the
        // path short would send its token.
        failed("LongerThan1023Bytes",
               [](Scene &s) { s.script.path = send(s.tokenFileOfPathLength(1023) + "x" + kNul); },
               "the token file path the daemon sent is longer than 1023 bytes"),
        accepted("Exactly1023Bytes", [](Scene &s) { s.script.path = send(s.tokenFileOfPathLength(1023) + kNul); }),
        failed("FileOfAnotherOwner",
               [](Scene &s) {
                   // Giving a file to another user takes root. Setting this flag makes
                   // prepareScene skip the case for anyone else, before the chown is tried.
                   s.needsRoot = true;
                   // Has to wait for afterToken, because during arrange the token file does not
                   // exist yet. The group argument of -1 leaves the file's group as it is.
                   s.afterToken = [](Scene &t) {
                       ASSERT_EQ(chown(t.script.tokenFile.c_str(), uidOf("nobody"), static_cast<gid_t>(-1)), 0);
                   };
               },
               std::string(kTokenFile) + "not owned by the daemon's user \\(uid 0\\)"),
        failed("AnotherUserNamesRootFile",
               [](Scene &s) {
                   // Here the mismatch is the other way round: the file stays with root, who runs
                   // the test, while the double runs as "nobody". That user's uid differs between
                   // systems, so the pattern takes any number.
                   s.needsRoot = true;
                   s.script.user = "nobody";
               },
               std::string(kTokenFile) + "not owned by the daemon's user \\(uid [0-9]+\\)"),
        accepted("AnotherUserNamesOwnFile",
                 [](Scene &s) {
                     // Same double user as in the case before, but the file is handed to that user
                     // as well, so owner and daemon agree and the token is sent.
                     s.needsRoot = true;
                     s.script.user = "nobody";
                     s.afterToken = [](Scene &t) {
                         ASSERT_EQ(chown(t.script.tokenFile.c_str(), uidOf("nobody"), static_cast<gid_t>(-1)), 0);
                     };
                 }),
    };
}

// The accepted rows pin down the 20 bytes sent. A line of 20 characters goes without its line end;
// 19 characters and the line end fill the token exactly; 10 characters are followed by the line
// end and 9 NULs.
std::vector<FaultCase> tokenFaults()
{
    const auto sent = [](const char *name, std::function<void(Scene &)> arrange) {
        return FaultCase{.name = name, .command = "reload", .arrange = std::move(arrange),
                         .out = line(kReload, "OK"), .err = "", .exitStatus = 0, .requestResult = 0,
                         .reach = Answered, .sent = Request};
    };
    // The token has gone out but the request must not follow, hence Sent::Token. A verdict that
    // never comes counts like a refusal, with 5 and not the 4 of a missing greeting or answer.
    const auto refused = [](const char *name, std::function<void(Scene &)> arrange, std::string err) {
        return FaultCase{.name = name, .command = "reload", .arrange = std::move(arrange),
                         .out = line(kReload, "Failed"), .err = std::move(err), .exitStatus = 5,
                         .requestResult = 5, .reach = Present, .sent = Token};
    };
    // RefusedStatus is the one status row in these tables that prints "Failed" instead of "Not
    // running", though its exit status is 3 like theirs.
    return {
        {.name = "Accepted", .command = "status", .arrange = [](Scene &) {}, .out = line(kStatus, "Running"),
         .err = "", .exitStatus = 0, .requestResult = 0, .reach = Answered, .sent = Request},
        {.name = "RefusedStatus", .command = "status", .arrange = [](Scene &s) { s.script.verdict = send("\x01"); },
         .out = line(kStatus, "Failed"), .err = "the daemon refused the token", .exitStatus = 3,
         .requestResult = 5, .reach = Present, .sent = Token},
        refused("RefusedReload", [](Scene &s) { s.script.verdict = send("\x01"); }, "the daemon refused the token"),
        // An empty token file: nothing goes to the daemon.
        {.name = "EmptyTokenFile", .command = "reload", .arrange = [](Scene &s) { s.tokenFileText = ""; },
         .out = line(kReload, "Failed"), .err = "the token file .* is empty", .exitStatus = 5, .requestResult = 5,
         .reach = Present, .sent = Nothing},
        refused("VerdictSilent", [](Scene &s) { s.script.verdict = silent(); },
                "the daemon did not answer the token within 1000 ms"),
        refused("VerdictClosed", [](Scene &s) { s.script.verdict = closing(); },
                "the daemon closed the connection instead of answering the token"),
        // The double accepts only the first 20 characters: a line of 60 must be cut.
        sent("LongLineCutToTwenty",
             [](Scene &s) { s.tokenLine = std::string(kDefaultTokenLine) + "abcdefghijklmnopqrstuvwxyz0123"; }),
        sent("LineOfExactlyTwenty", [](Scene &s) { s.tokenLine = std::string(kDefaultTokenLine).substr(0, 20); }),
        // A shorter line goes with its line end, then NULs: the double takes
        // nothing else (no blanks, no missing line end).
        sent("ShortLineWithLineEndAndNuls", [](Scene &s) { s.tokenLine = "Tk7qP2vLx9"; }),
        sent("LineEndIsTheTwentiethByte", [](Scene &s) { s.tokenLine = std::string(kDefaultTokenLine).substr(0, 19); }),
        // A file shorter than 20 bytes, with no line end: NULs after it.
        sent("ShortFileWithoutLineEnd", [](Scene &s) { s.tokenFileText = "Tk7qP2vLx9"; }),
    };
}

// By this step the token has been accepted, so each row expects the request to have been sent. For
// reload and change-detect the exit status equals the request result: 0, 1 for an answered
// failure, 4 for no answer. status exits with 3 for anything but a zero answer, so only
// requestResult tells its 1 from its 4.
std::vector<FaultCase> answerFaults()
{
    const auto row = [](const char *name, const char *command, const char *progress, std::function<void(Scene &)> arrange,
                        const char *outcome, std::string err, int exitStatus, int requestResult, Reach reach) {
        return FaultCase{.name = name, .command = command, .arrange = std::move(arrange), .out = line(progress, outcome),
                         .err = std::move(err), .exitStatus = exitStatus, .requestResult = requestResult,
                         .reach = reach, .sent = Request};
    };
    // Leaves the double's default answer in place, which the rows expect to be taken as success.
    const auto asIs = [](Scene &) {};
    const auto one = [](Scene &s) { s.script.answer = send("\x01"); };
    const auto quiet = [](Scene &s) { s.script.answer = silent(); };
    const auto closed = [](Scene &s) { s.script.answer = closing(); };
    // Shared by the reload and change detection rows; the status rows spell out their own text.
    const std::string noAnswer = "the daemon did not answer the (reload|change detection) request within 1000 ms";
    const std::string closedInstead = "the daemon closed the connection without answering the (reload|change detection) request";
    // An answer of 1 to status is a valid reply and leaves standard error empty, whereas silence
    // and a closed connection print the same "Not running" but also give the reason.
    return {
        row("StatusOne", "status", kStatus, one, "Not running", "", 3, 1, Answered),
        row("StatusSilent", "status", kStatus, quiet, "Not running",
            "the daemon did not answer the status request within 1000 ms", 3, 4, Present),
        row("StatusClosed", "status", kStatus, closed, "Not running",
            "the daemon closed the connection without answering the status request", 3, 4, Present),
        row("ReloadZero", "reload", kReload, asIs, "OK", "", 0, 0, Answered),
        row("ReloadOne", "reload", kReload, one, "Failed", "the daemon answered the reload request with 1 \\(failure\\)",
            1, 1, Answered),
        row("ReloadSilent", "reload", kReload, quiet, "Failed", noAnswer, 4, 4, Present),
        row("ReloadClosed", "reload", kReload, closed, "Failed", closedInstead, 4, 4, Present),
        row("ChangeDetectZero", "change-detect", kChange, asIs, "OK", "", 0, 0, Answered),
        row("ChangeDetectOne", "change-detect", kChange, one, "Failed",
            "the daemon answered the change detection request with 1 \\(failure\\)", 1, 1, Answered),
        row("ChangeDetectSilent", "change-detect", kChange, quiet, "Failed", noAnswer, 4, 4, Present),
        row("ChangeDetectClosed", "change-detect", kChange, closed, "Failed", closedInstead, 4, 4, Present),
    };
}
