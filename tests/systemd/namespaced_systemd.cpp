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
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char *const kUnshare = "/usr/bin/unshare";
const char *const kNsenter = "/usr/bin/nsenter";
const char *const kSetpriv = "/usr/bin/setpriv";
const char *const kSystemd = "/lib/systemd/systemd";
const char *const kTarget = "velk-test.target";
const std::chrono::milliseconds kBootLimit = 20s;
const std::chrono::milliseconds kPoll = 50ms;

std::string replaceAll(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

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

// The daemon's unit as it is shipped, its methods pointing at the built velkd
// and its jar at the build's install directory.
std::string shippedUnit()
{
    std::string unit = readText(VELK_TEST_SOURCE_DIR "/packaging/velkd.service.in");
    for (const auto &[name, value] : {std::pair<std::string, std::string>{"@VELKD_PATH@", VELKD_BINARY},
                                      {"@VELK_INSTALL_DIR@", VELK_TEST_INSTALL_DIR},
                                      {"@VELK_SYSTEMD_RUNTIME_DIRECTORY@", VELK_SYSTEMD_RUNTIME_DIRECTORY},
                                      {"@VELK_PID_FILE@", VELK_PID_FILE}})
        unit = replaceAll(unit, name, value);
    return unit;
}

// Boot-free units, and the unit's output kept for failure messages.  A
// sanitized velkd ends without its leak check there: LeakSanitizer stops
// the process's threads with ptrace, which the unit's system-call filter
// refuses.
std::string unitDropIn(const std::string &log)
{
    std::string dropIn = "[Unit]\nDefaultDependencies=no\n\n[Service]\nStandardOutput=append:" + log +
                         "\nStandardError=inherit\nTimeoutStopSec=15\n";
    if (VELK_TEST_SANITIZED)
        dropIn += "Environment=ASAN_OPTIONS=detect_leaks=0\n";
    return dropIn;
}

std::string targetUnit(bool systemBus)
{
    std::string unit = "[Unit]\nDescription=velkd test\nDefaultDependencies=no\n";
    if (systemBus)
        unit += "Wants=dbus.socket dbus.service\n";
    return unit;
}

// A system bus with no service directories: nothing can be bus-activated.
std::string busConfig()
{
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>system</type>\n"
           "  <listen>systemd:</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <allow own=\"*\"/>\n"
           "    <allow send_type=\"method_call\"/>\n"
           "    <allow send_type=\"signal\"/>\n"
           "    <allow send_type=\"method_return\"/>\n"
           "    <allow send_type=\"error\"/>\n"
           "    <allow receive_type=\"method_call\"/>\n"
           "    <allow receive_type=\"signal\"/>\n"
           "    <allow receive_type=\"method_return\"/>\n"
           "    <allow receive_type=\"error\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

void removeCgroupTree(const fs::path &dir)
{
    std::error_code ec;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir, ec))
        if (entry.is_directory(ec))
            removeCgroupTree(entry.path());
    ::rmdir(dir.c_str());
}

}  // namespace

std::string namespacedSystemdUnavailable()
{
    if (::geteuid() != 0)
        return "needs root to boot systemd in namespaces of its own";
    for (const char *tool : {kUnshare, kNsenter, kSetpriv, kSystemd})
        if (::access(tool, X_OK) != 0)
            return std::string("needs ") + tool;
    if (!hasCgroup2())
        return "needs a cgroup2 hierarchy";
    return "";
}

NamespacedSystemd::NamespacedSystemd(const SystemdSetup &setup)
{
    writeUnits(setup);
    fs::create_directories(state_.path() + "/fence");
    if (fs::is_directory(VELK_TEST_PROPERTIES_DIR))
        fenceDirectory("properties", VELK_TEST_PROPERTIES_DIR);
    if (VELK_TEST_OWNS_DIRS)
        fs::create_directories(VELK_TEST_INSTALL_DIR);
    if (fs::is_directory(VELK_TEST_INSTALL_DIR)) {
        fenceDirectory("install", VELK_TEST_INSTALL_DIR);
#ifdef VELKD_JAR
        if (setup.installJar)
            fs::copy_file(VELKD_JAR, state_.path() + "/fence/install/velkd.jar");
#endif
    }
    if (!setup.systemUser.empty())
        addSystemUser(setup.systemUser);
    booted_ = launch() && waitForInit() && waitForBoot();
}

NamespacedSystemd::~NamespacedSystemd()
{
    if (init_ > 0)
        ::kill(init_, SIGKILL);
    if (unshare_ > 0) {
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (::waitpid(unshare_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(unshare_, SIGKILL);
                ::waitpid(unshare_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(kPoll);
        }
    }
    removeCgroup();
}

void NamespacedSystemd::writeUnits(const SystemdSetup &setup) const
{
    const std::string units = state_.path() + "/units";
    const std::string unit = VELK_SYSTEMD_UNIT;
    fs::create_directories(units + "/run/" + unit + ".d");
    fs::create_directories(units + "/lib");
    state_.write("target", kTarget);
    state_.write("units/run/" + std::string(kTarget), targetUnit(setup.systemBus));
    if (setup.installUnit) {
        state_.write("units/lib/" + unit, shippedUnit());
        // Drop-ins apply in the order of their names: the scenario's last.
        state_.write("units/run/" + unit + ".d/10-harness.conf", unitDropIn(state_.path() + "/unit.log"));
        std::string scenario = setup.unitDropIn;
        if (!setup.javaScript.empty()) {
            fs::create_directories(state_.path() + "/java/bin");
            const std::string java = state_.write("java/bin/java", replaceAll(setup.javaScript, "{state}", state_.path()));
            fs::permissions(java, fs::perms::owner_all);
            scenario += "\n[Service]\nEnvironment=JAVA_HOME={state}/java\n";
        }
        if (!scenario.empty())
            state_.write("units/run/" + unit + ".d/20-scenario.conf", replaceAll(scenario, "{state}", state_.path()));
    }
    if (setup.systemBus) {
        const std::string config = state_.write("bus.conf", busConfig());
        state_.write("units/run/dbus.socket",
                     "[Unit]\nDefaultDependencies=no\n\n[Socket]\nListenStream=/run/dbus/system_bus_socket\n");
        state_.write("units/run/dbus.service",
                     "[Unit]\nDefaultDependencies=no\nRequires=dbus.socket\nAfter=dbus.socket\n\n[Service]\n"
                     "ExecStart=/usr/bin/dbus-daemon --config-file=" +
                         config + " --nofork --nopidfile --nosyslog\n");
    }
}

void NamespacedSystemd::fenceDirectory(const std::string &name, const std::string &hostDir) const
{
    fs::create_directories(state_.path() + "/fence/" + name);
    state_.write("fence/" + name + ".target", hostDir);
}

// The host's account files with the user added, bind-mounted over the
// host's inside the namespace; the host's own files are left alone.
void NamespacedSystemd::addSystemUser(const std::string &user) const
{
    const std::string passwd = readText("/etc/passwd");
    const std::string group = readText("/etc/group");
    int id = 999;
    while (id > 100 && (passwd.find(":x:" + std::to_string(id) + ":") != std::string::npos ||
                        group.find(":x:" + std::to_string(id) + ":") != std::string::npos))
        --id;
    const std::string n = std::to_string(id);
    state_.write("fence/passwd", passwd + user + ":x:" + n + ":" + n + "::/var/lib/" + user + ":/usr/sbin/nologin\n");
    state_.write("fence/passwd.target", "/etc/passwd");
    state_.write("fence/group", group + user + ":x:" + n + ":\n");
    state_.write("fence/group.target", "/etc/group");
    fenceDirectory("varlib", "/var/lib");
}

bool NamespacedSystemd::launch()
{
    const std::string script = VELK_TEST_SOURCE_DIR "/tests/systemd/boot_systemd.sh";
    const std::string log = state_.path() + "/boot.log";
    const pid_t parent = ::getpid();
    unshare_ = ::fork();
    if (unshare_ < 0) {
        error_ = "fork failed";
        return false;
    }
    if (unshare_ == 0) {
        // unshare, and through --kill-child systemd, end with this test even
        // when it dies before its destructor runs.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0 || null < 0)
            ::_exit(127);
        ::dup2(null, STDIN_FILENO);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        ::execl(kUnshare, kUnshare, "--pid", "--fork", "--kill-child=SIGKILL", "--mount", "--mount-proc", "--net",
                "--uts", "--ipc", script.c_str(), state_.path().c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    return true;
}

// The forked child of unshare is PID 1 of the namespaces.
bool NamespacedSystemd::waitForInit()
{
    const std::string children = "/proc/" + std::to_string(unshare_) + "/task/" + std::to_string(unshare_) + "/children";
    auto deadline = std::chrono::steady_clock::now() + kBootLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::istringstream pids(readText(children));
        if (pids >> init_)
            return true;
        int status = 0;
        if (::waitpid(unshare_, &status, WNOHANG) == unshare_) {
            unshare_ = -1;
            error_ = "unshare ended early";
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
    error_ = "no init process appeared";
    return false;
}

bool NamespacedSystemd::waitForBoot()
{
    auto deadline = std::chrono::steady_clock::now() + kBootLimit;
    std::string state;
    while (std::chrono::steady_clock::now() < deadline) {
        if (readText("/proc/" + std::to_string(init_) + "/comm") == "systemd\n") {
            ProcessResult r = run({"/usr/bin/systemctl", "is-system-running"});
            state = r.out;
            if (state == "running\n" || state == "degraded\n")
                return true;
        }
        std::this_thread::sleep_for(kPoll);
    }
    error_ = "systemd did not finish booting (last state: " + state + ")";
    return false;
}

void NamespacedSystemd::removeCgroup() const
{
    std::string cgroup = readText(state_.path() + "/cgroup");
    while (!cgroup.empty() && cgroup.back() == '\n')
        cgroup.pop_back();
    if (cgroup.empty())
        return;
    // The killed processes leave their cgroups a moment after they die.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (fs::exists(cgroup) && std::chrono::steady_clock::now() < deadline) {
        removeCgroupTree(cgroup);
        if (fs::exists(cgroup))
            std::this_thread::sleep_for(kPoll);
    }
}

ProcessResult NamespacedSystemd::run(const std::vector<std::string> &argv, bool unprivileged) const
{
    std::vector<std::string> command = {kNsenter, "-t", std::to_string(init_), "-m", "-p", "-n"};
    if (unprivileged)
        command.insert(command.end(), {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
    command.insert(command.end(), argv.begin(), argv.end());
    ProcessOptions options;
    options.limit = 60s;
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

std::string NamespacedSystemd::diagnostics() const
{
    const ProcessResult unit = systemctl({"show", "-p", "ActiveState", "-p", "SubState", "-p", "Result", "-p",
                                          "AssertResult", "-p", "AssertTimestampMonotonic", "-p", "Asserts", "-p", "ExecStart", "-p", "ExecMainStatus", "-p", "StatusErrno", "-p", "User",
                                          VELK_SYSTEMD_UNIT});
    return "boot: " + readText(state_.path() + "/boot.log") + "\nconsole:\n" + readText(state_.path() + "/console") +
           "\nunit output:\n" + readText(state_.path() + "/unit.log") + "\nunit:\n" + unit.out + unit.err;
}
