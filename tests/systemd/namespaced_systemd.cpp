#include "systemd/namespaced_systemd.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The harness that boots the systemd, shared with the package checks.
const char *const kHarness = VELK_TEST_SOURCE_DIR "/scripts/namespaced-systemd.sh";
const char *const kUnshare = "/usr/bin/unshare";
const char *const kNsenter = "/usr/bin/nsenter";
const char *const kSetpriv = "/usr/bin/setpriv";
const char *const kSystemd = "/lib/systemd/systemd";

// The search resumes behind the inserted text, so a replacement that contains from is not replaced
// again: "aa" with "a" to "ab" gives "abab". from must not be empty, since an empty text matches
// everywhere and the loop would not end.
std::string replaceAll(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Each line of the mount table begins with device, directory and type; getline takes the remaining
// fields so that the next turn starts on a new line.
bool hasCgroup2()
{
    std::ifstream mounts("/proc/self/mounts");
    std::string device, dir, type;
    std::string rest;
    while (mounts >> device >> dir >> type && std::getline(mounts, rest))
        if (type == "cgroup2")
            return true;
    return false;
}

// The daemon's unit as it is shipped, each placeholder of its template
// replaced by this build's value: its methods run the built velkd, and its
// jar is looked for in the build's install directory.
std::string shippedUnit()
{
    const std::pair<const char *, const char *> substitutions[] = {
        {"@VELKD_PATH@", VELKD_BINARY},
        {"@VELK_INSTALL_DIR@", VELK_TEST_INSTALL_DIR},
        {"@VELK_SYSTEMD_RUNTIME_DIRECTORY@", VELK_SYSTEMD_RUNTIME_DIRECTORY},
        {"@VELK_PID_FILE@", VELK_PID_FILE},
    };
    std::string unit = readText(VELK_TEST_SOURCE_DIR "/packaging/velkd.service.in");
    for (const auto &[placeholder, value] : substitutions)
        unit = replaceAll(unit, placeholder, value);
    return unit;
}

// The unit an administrator writes from velkd(8), with nothing it may leave
// out: no PID file, no runtime directory, no sandboxing; and the section
// that lets it be enabled, where it has one.
std::string minimalUnit(UnitKind kind)
{
    std::string unit = "[Service]\nType=forking\nExecStart=" VELKD_BINARY " svcStart\nExecStop=" VELKD_BINARY " svcStop\n";
    if (kind == UnitKind::MinimalInstallable)
        unit += "\n[Install]\nWantedBy=multi-user.target\n";
    return unit;
}

// What the suite adds to the harness's own drop-in: the unit's output to
// the journal, where there is one.  A sanitized velkd ends without its leak
// check there: LeakSanitizer stops the process's threads with ptrace, which
// the unit's system-call filter refuses.
std::string suiteDropIn(const SystemdSetup &setup)
{
    // The section header is written even when no setting follows. StandardError=inherit sends
    // standard error wherever standard output goes.
    std::string dropIn = "[Service]\n";
    if (setup.journal)
        dropIn += "StandardOutput=journal\nStandardError=inherit\n";
    if (VELK_TEST_SANITIZED)
        dropIn += "Environment=ASAN_OPTIONS=detect_leaks=0\n";
    return dropIn;
}

// For the harness words that finish by themselves. The boot word must keep running, so launch()
// starts it without this bound.
ProcessResult harness(const std::vector<std::string> &words)
{
    std::vector<std::string> argv{kHarness};
    argv.insert(argv.end(), words.begin(), words.end());
    ProcessOptions options;
    options.limit = 60s;
    return runProcess(argv, options);
}

}  // namespace

std::string namespacedSystemdUnavailable()
{
    if (::geteuid() != 0)
        return "needs root to boot systemd in namespaces of its own";
    // Gives the first tool that is missing. kSetpriv is also what run() uses to drop privileges.
    for (const char *tool : {kUnshare, kNsenter, kSetpriv, kSystemd})
        if (::access(tool, X_OK) != 0)
            return std::string("needs ") + tool;
    if (!hasCgroup2())
        return "needs a cgroup2 hierarchy";
    return "";
}

NamespacedSystemd::NamespacedSystemd(const SystemdSetup &setup)
{
    std::vector<std::string> prepare{"prepare", state_.path()};
    if (setup.systemBus)
        prepare.push_back("--system-bus");
    if (setup.journal)
        prepare.push_back("--journal");
    for (std::string &word : writeScenario(setup))
        prepare.push_back(std::move(word));
    const ProcessResult prepared = harness(prepare);
    if (prepared.exitStatus != 0) {
        error_ = "the harness could not prepare its units: " + prepared.err;
        return;
    }
    booted_ = launch() && awaitBoot();
}

NamespacedSystemd::~NamespacedSystemd()
{
    // boot_ is still -1 when preparing or the fork failed, and kill(-1, SIGKILL) would hit every
    // process that root may signal.
    if (boot_ > 0) {
        // The namespaces, and everything in them, end with their parent.
        ::kill(boot_, SIGKILL);
        ::waitpid(boot_, nullptr, 0);
    }
    // state_ is destroyed after this body, so the directory still exists for the cleanup. This
    // also runs when the prepare step failed.
    harness({"cleanup", state_.path()});
}

// The scenario's files, in {state}/scenario and beside it, and the words
// of the harness's prepare that install them: the harness alone lays them
// out where its systemd finds them.
std::vector<std::string> NamespacedSystemd::writeScenario(const SystemdSetup &setup)
{
    std::vector<std::string> words;
    fs::create_directories(state_.path() + "/scenario");
    if (fs::is_directory(VELK_TEST_PROPERTIES_DIR)) {
        coverWithDirectory(VELK_TEST_PROPERTIES_DIR, "properties", words);
        if (!setup.properties.empty())
            state_.write("scenario/properties/velkd.properties", setup.properties);
    }
    if (VELK_TEST_OWNS_DIRS)
        fs::create_directories(VELK_TEST_INSTALL_DIR);
    if (fs::is_directory(VELK_TEST_INSTALL_DIR)) {
        coverWithDirectory(VELK_TEST_INSTALL_DIR, "install", words);
#ifdef VELKD_JAR
        if (setup.installJar)
            fs::copy_file(VELKD_JAR, state_.path() + "/scenario/install/velkd.jar");
#endif
    }
    if (!setup.systemUser.empty())
        addSystemUser(setup.systemUser, words);
    if (!setup.installUnit)
        return words;
    const std::string unit = VELK_SYSTEMD_UNIT;
    words.push_back(
        state_.write("scenario/" + unit, setup.unitKind == UnitKind::Shipped ? shippedUnit() : minimalUnit(setup.unitKind)));
    if (!setup.spareDropIn.empty())
        state_.write("spare.conf", replaceAll(setup.spareDropIn, "{state}", state_.path()));
    // Drop-ins apply in the order of their names: the harness's 10-, the
    // suite's, then the scenario's.
    words.insert(words.end(), {"--drop-in", unit, state_.write("scenario/15-suite.conf", suiteDropIn(setup))});
    std::string scenario = setup.unitDropIn;
    if (!setup.javaScript.empty()) {
        writeJava(setup.javaScript);
        scenario += "\n[Service]\nEnvironment=JAVA_HOME={state}/java\n";
    }
    if (!scenario.empty())
        words.insert(words.end(), {"--drop-in", unit,
                                   state_.write("scenario/20-scenario.conf", replaceAll(scenario, "{state}", state_.path()))});
    return words;
}

// The scenario's java, which any user may run, and the directory it may
// write, the system user's where there is one.
void NamespacedSystemd::writeJava(const std::string &script) const
{
    fs::create_directories(state_.path() + "/java/bin");
    const std::string java = state_.write("java/bin/java", replaceAll(script, "{state}", state_.path()));
    fs::permissions(java, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    const std::string daemon = state_.path() + "/daemon";
    fs::create_directories(daemon);
    if (systemUserId_ != 0 && ::chown(daemon.c_str(), systemUserId_, systemUserId_) != 0)
        throw std::runtime_error("cannot give " + daemon + " to the system user");
}

// A directory {state}/scenario/NAME, empty, and the words that make it
// cover hostPath inside the namespaces.
void NamespacedSystemd::coverWithDirectory(const std::string &hostPath, const std::string &name,
                                           std::vector<std::string> &words) const
{
    const std::string dir = state_.path() + "/scenario/" + name;
    fs::create_directories(dir);
    words.insert(words.end(), {"--cover", hostPath, dir});
}

// The host's account files with the user added, bind-mounted over the
// host's inside the namespace, and a /var/lib of its own; the host's own
// files are left alone.
void NamespacedSystemd::addSystemUser(const std::string &user, std::vector<std::string> &words)
{
    const std::string passwd = readText("/etc/passwd");
    const std::string group = readText("/etc/group");
    int id = 999;
    while (id > 100 && (passwd.find(":x:" + std::to_string(id) + ":") != std::string::npos ||
                        group.find(":x:" + std::to_string(id) + ":") != std::string::npos))
        --id;
    const std::string n = std::to_string(id);
    systemUserId_ = static_cast<uid_t>(id);
    words.insert(words.end(), {"--cover", "/etc/passwd",
                               state_.write("scenario/passwd", passwd + user + ":x:" + n + ":" + n + "::/var/lib/" +
                                                                   user + ":/usr/sbin/nologin\n")});
    words.insert(words.end(), {"--cover", "/etc/group", state_.write("scenario/group", group + user + ":x:" + n + ":\n")});
    coverWithDirectory("/var/lib", "varlib", words);
}

// The harness's boot process, a child of this test's own: it becomes the
// parent of the namespaces, and ends with this test even when the test
// dies before its destructor runs.
bool NamespacedSystemd::launch()
{
    const std::string log = state_.path() + "/boot.log";
    // Taken before the fork, so the child can compare it with the parent it finds.
    const pid_t parent = ::getpid();
    boot_ = ::fork();
    if (boot_ < 0) {
        error_ = "fork failed";
        return false;
    }
    // The child leaves through exec or _exit and does not return into the test's code, where the
    // destructor of state_ would remove the directory under the parent.
    if (boot_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the test died before prctl took effect, no death signal would come; a changed parent
        // ID shows that case. The signal is tied to the thread that forked, so that thread must
        // outlive the boot process.
        if (::getppid() != parent)
            ::_exit(127);
        // Both descriptors close at the exec, while their copies on 0, 1 and 2 remain. The log is
        // read back by diagnostics().
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0 || null < 0)
            ::_exit(127);
        ::dup2(null, STDIN_FILENO);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        ::execl(kHarness, kHarness, "boot", state_.path().c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    // True means that the fork worked; whether systemd came up is for awaitBoot() to find out.
    return true;
}

bool NamespacedSystemd::awaitBoot()
{
    // harness() kills the await after 60 seconds, which leaves exitStatus at -1, so a boot that
    // takes longer counts as failed.
    const ProcessResult r = harness({"await", state_.path(), std::to_string(boot_)});
    if (r.exitStatus != 0)
        error_ = r.err.empty() ? "the harness's await failed" : r.err;
    return r.exitStatus == 0;
}

// setpriv goes behind the harness's own words, so the harness keeps its root rights and the
// command given in argv runs with the lowered ones. The words come out as harness, run, state
// directory, setpriv with its options, then argv.
ProcessResult NamespacedSystemd::run(const std::vector<std::string> &argv, bool unprivileged) const
{
    std::vector<std::string> command = {kHarness, "run", state_.path()};
    if (unprivileged)
        command.insert(command.end(), {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
    command.insert(command.end(), argv.begin(), argv.end());
    ProcessOptions options;
    options.limit = 120s;
    return runProcess(command, options);
}

ProcessResult NamespacedSystemd::velkd(const std::string &word, bool unprivileged) const
{
    return run({VELKD_BINARY, word}, unprivileged);
}

ProcessResult NamespacedSystemd::systemctl(const std::vector<std::string> &words) const
{
    std::vector<std::string> argv = {"/usr/bin/systemctl"};
    argv.insert(argv.end(), words.begin(), words.end());
    return run(argv);
}

// Can be called after a failed boot too: readText() gives "" for a log that was not written, and
// the error text of a failing systemctl is part of the answer.
std::string NamespacedSystemd::diagnostics() const
{
    const ProcessResult unit = systemctl({"show", "-p", "ActiveState", "-p", "SubState", "-p", "Result", "-p",
                                          "AssertResult", "-p", "AssertTimestampMonotonic", "-p", "Asserts", "-p", "ExecStart", "-p", "ExecMainStatus", "-p", "StatusErrno", "-p", "User",
                                          VELK_SYSTEMD_UNIT});
    return "boot: " + readText(state_.path() + "/boot.log") + "\nconsole:\n" + readText(state_.path() + "/console") +
           "\nunit output:\n" + readText(state_.path() + "/unit.log") + "\nunit:\n" + unit.out + unit.err;
}
