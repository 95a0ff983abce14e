#include "admin_fault_cases.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/daemon_setup.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kNul(1, '\0');
const char kDefaultTokenLine[] = "Tk7qP2vLx9mRw4ZcN8bYh3JdF6sGa1Ue";

const char kStatus[] = "Checking Tesmar status ... ";
const char kReload[] = "Reloading Tesmar ... ";
const char kChange[] = "Requesting a Tesmar change detection ... ";

std::string line(const char *progress, const char *outcome) { return std::string(progress) + outcome + "\n"; }

bool haveUser(const char *name) { return getpwnam(name) != nullptr; }

uid_t uidOf(const char *name) { return getpwnam(name)->pw_uid; }

void noDaemon(Scene &s) { s.script.port = closing(); }

}  // namespace

Scene::Scene()
{
    tokenLine = kDefaultTokenLine;
    script.tokenFile = dir.path() + "/token";
    script.lifetime = 30s;
}

void Scene::writeToken()
{
    writeFile(script.tokenFile, tokenLine + "\nsecond line\n");
    chmod(script.tokenFile.c_str(), 0600);
    script.token = tokenLine.substr(0, 20);
}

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

std::string Scene::tokenFileOfPathLength(size_t length) const
{
    std::string p = dir.path();
    while (length - p.size() > 256) {
        p += "/" + std::string(200, 'd');
        fs::create_directory(p);
    }
    p += "/" + std::string(length - p.size() - 1, 't');
    writeFile(p, tokenLine + "\n");
    return p;
}

char requestByte(const std::string &command)
{
    if (command == "status") return 9;
    if (command == "reload") return 6;
    if (command == "change-detect") return 1;
    return 10;
}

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

std::vector<FaultCase> portQueryFaults()
{
    return {
        FaultCase{"NoDaemon", "status", noDaemon, line(kStatus, "Not running"), 3, 4, Sent::Nothing},
        FaultCase{"NoDaemonReload", "reload", noDaemon, line(kReload, "Failed"), 4, 4, Sent::Nothing},
        FaultCase{"NoDaemonStop", "svcStop", noDaemon, "Stopping Tesmar ... OK\n", 0, 4, Sent::Nothing},
        FaultCase{"ReplyWithoutNul", "status", [](Scene &s) { s.script.port = send("{port}"); },
                  line(kStatus, "Not running"), 3, 4, Sent::Nothing},
        FaultCase{"ReplySingleNul", "status", [](Scene &s) { s.script.port = send(kNul); },
                  line(kStatus, "Not running"), 3, 4, Sent::Nothing},
        FaultCase{"ReplyFourDigits", "status",
                  [](Scene &s) {
                      s.script.adminPort = freeFourDigitTcpPort();
                      s.script.port = send(std::to_string(s.script.adminPort) + kNul);
                  },
                  line(kStatus, "Running"), 0, 0, Sent::Request},
        FaultCase{"Silent", "status", [](Scene &s) { s.script.port = silent(); },
                  line(kStatus, "Not running"), 3, 4, Sent::Nothing},
    };
}

std::vector<FaultCase> greetingFaults()
{
    return {
        FaultCase{"Busy", "status", [](Scene &s) { s.script.greeting = send(std::string(1, '\x00')); },
                  line(kStatus, "Not running"), 3, 4, Sent::Nothing},
        FaultCase{"OtherByte", "reload", [](Scene &s) { s.script.greeting = send("\x02"); },
                  line(kReload, "Failed"), 4, 4, Sent::Nothing},
        FaultCase{"Silent", "status", [](Scene &s) { s.script.greeting = silent(); },
                  line(kStatus, "Not running"), 3, 4, Sent::Nothing},
        FaultCase{"Closed", "status", [](Scene &s) { s.script.greeting = closing(); },
                  line(kStatus, "Not running"), 3, 4, Sent::Nothing},
    };
}

std::vector<FaultCase> tokenPathFaults()
{
    return {
        FaultCase{"Silent", "reload", [](Scene &s) { s.script.path = silent(); },
                  line(kReload, "Failed"), 5, 5, Sent::Nothing},
        FaultCase{"Closed", "reload", [](Scene &s) { s.script.path = closing(); },
                  line(kReload, "Failed"), 5, 5, Sent::Nothing},
        FaultCase{"ClosedBeforeNul", "reload", [](Scene &s) { s.script.path = send(s.script.tokenFile); },
                  line(kReload, "Failed"), 5, 5, Sent::Nothing},
        FaultCase{"Empty", "reload", [](Scene &s) { s.script.path = send(kNul); },
                  line(kReload, "Failed"), 5, 5, Sent::Nothing},
        FaultCase{"MissingFile", "reload", [](Scene &s) { s.script.path = send(s.dir.path() + "/missing" + kNul); },
                  line(kReload, "Failed"), 5, 5, Sent::Nothing},
        FaultCase{"Fifo", "reload", [](Scene &s) { s.script.path = send(s.fifo() + kNul); },
                  line(kReload, "Failed"), 5, 5, Sent::Nothing},
        FaultCase{"Device", "reload", [](Scene &s) { s.script.path = send("/dev/null" + kNul); },
                  line(kReload, "Failed"), 5, 5, Sent::Nothing},
        FaultCase{"Directory", "reload", [](Scene &s) { s.script.path = send(s.subdirectory() + kNul); },
                  line(kReload, "Failed"), 5, 5, Sent::Nothing},
        // The first 1023 bytes name a good token file: a reader that cuts the
        // path short would send its token.
        FaultCase{"LongerThan1023Bytes", "reload",
                  [](Scene &s) { s.script.path = send(s.tokenFileOfPathLength(1023) + "x" + kNul); },
                  line(kReload, "Failed"), 5, 5, Sent::Nothing},
        FaultCase{"Exactly1023Bytes", "reload",
                  [](Scene &s) { s.script.path = send(s.tokenFileOfPathLength(1023) + kNul); },
                  line(kReload, "OK"), 0, 0, Sent::Request},
        FaultCase{"FileOfAnotherOwner", "reload",
                  [](Scene &s) {
                      s.needsRoot = true;
                      s.afterToken = [](Scene &t) {
                          ASSERT_EQ(chown(t.script.tokenFile.c_str(), uidOf("nobody"), static_cast<gid_t>(-1)), 0);
                      };
                  },
                  line(kReload, "Failed"), 5, 5, Sent::Nothing},
        FaultCase{"AnotherUserNamesRootFile", "reload",
                  [](Scene &s) {
                      s.needsRoot = true;
                      s.script.user = "nobody";
                  },
                  line(kReload, "Failed"), 5, 5, Sent::Nothing},
        FaultCase{"AnotherUserNamesOwnFile", "reload",
                  [](Scene &s) {
                      s.needsRoot = true;
                      s.script.user = "nobody";
                      s.afterToken = [](Scene &t) {
                          ASSERT_EQ(chown(t.script.tokenFile.c_str(), uidOf("nobody"), static_cast<gid_t>(-1)), 0);
                      };
                  },
                  line(kReload, "OK"), 0, 0, Sent::Request},
    };
}

std::vector<FaultCase> tokenFaults()
{
    return {
        FaultCase{"Accepted", "status", [](Scene &) {}, line(kStatus, "Running"), 0, 0, Sent::Request},
        FaultCase{"RefusedStatus", "status", [](Scene &s) { s.script.verdict = send("\x01"); },
                  line(kStatus, "Failed"), 3, 5, Sent::Token},
        FaultCase{"RefusedReload", "reload", [](Scene &s) { s.script.verdict = send("\x01"); },
                  line(kReload, "Failed"), 5, 5, Sent::Token},
        FaultCase{"VerdictSilent", "reload", [](Scene &s) { s.script.verdict = silent(); },
                  line(kReload, "Failed"), 5, 5, Sent::Token},
        FaultCase{"VerdictClosed", "reload", [](Scene &s) { s.script.verdict = closing(); },
                  line(kReload, "Failed"), 5, 5, Sent::Token},
        // The double accepts only the first 20 characters: a line of 60 must be cut.
        FaultCase{"LongLineCutToTwenty", "reload",
                  [](Scene &s) { s.tokenLine = std::string(kDefaultTokenLine) + "abcdefghijklmnopqrstuvwxyz0123"; },
                  line(kReload, "OK"), 0, 0, Sent::Request},
        FaultCase{"LineOfExactlyTwenty", "reload",
                  [](Scene &s) { s.tokenLine = std::string(kDefaultTokenLine).substr(0, 20); },
                  line(kReload, "OK"), 0, 0, Sent::Request},
    };
}

std::vector<FaultCase> answerFaults()
{
    return {
        FaultCase{"StatusOne", "status", [](Scene &s) { s.script.answer = send("\x01"); },
                  line(kStatus, "Not running"), 3, 1, Sent::Request},
        FaultCase{"StatusSilent", "status", [](Scene &s) { s.script.answer = silent(); },
                  line(kStatus, "Not running"), 3, 4, Sent::Request},
        FaultCase{"StatusClosed", "status", [](Scene &s) { s.script.answer = closing(); },
                  line(kStatus, "Not running"), 3, 4, Sent::Request},
        FaultCase{"ReloadZero", "reload", [](Scene &) {}, line(kReload, "OK"), 0, 0, Sent::Request},
        FaultCase{"ReloadOne", "reload", [](Scene &s) { s.script.answer = send("\x01"); },
                  line(kReload, "Failed"), 1, 1, Sent::Request},
        FaultCase{"ReloadSilent", "reload", [](Scene &s) { s.script.answer = silent(); },
                  line(kReload, "Failed"), 4, 4, Sent::Request},
        FaultCase{"ReloadClosed", "reload", [](Scene &s) { s.script.answer = closing(); },
                  line(kReload, "Failed"), 4, 4, Sent::Request},
        FaultCase{"ChangeDetectZero", "change-detect", [](Scene &) {}, line(kChange, "OK"), 0, 0, Sent::Request},
        FaultCase{"ChangeDetectOne", "change-detect", [](Scene &s) { s.script.answer = send("\x01"); },
                  line(kChange, "Failed"), 1, 1, Sent::Request},
        FaultCase{"ChangeDetectSilent", "change-detect", [](Scene &s) { s.script.answer = silent(); },
                  line(kChange, "Failed"), 4, 4, Sent::Request},
        FaultCase{"ChangeDetectClosed", "change-detect", [](Scene &s) { s.script.answer = closing(); },
                  line(kChange, "Failed"), 4, 4, Sent::Request},
    };
}
