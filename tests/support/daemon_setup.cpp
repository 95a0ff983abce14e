/*
 * Gives tests the surroundings they need to run against a daemon: its properties files, loopback
 * ports to bind and a view of the processes and descriptors in /proc. A port is found by binding a
 * socket and closing it again, so a result is a number and not a reservation, and the caller
 * should bind it soon. The process search splits each command line into words and leaves the
 * choice to the caller's predicate.
 */
#include "support/daemon_setup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "loopback.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The port bound for port 0 (an ephemeral one), or -1.
int freePort(int type, int wanted = 0)
{
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a = loopbackAt(wanted);
    socklen_t len = sizeof a;
    int port = -1;
    // Port 0 lets the kernel choose, so the number has to be read back from the socket; if either
    // call fails, port stays -1.
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

}  // namespace

sockaddr_in loopbackAt(int port)
{
    const std::optional<sockaddr_in> a = loopbackAddress(port);
    if (!a)
        throw std::invalid_argument("no port " + std::to_string(port));
    return *a;
}

PropertiesFiles::PropertiesFiles(const std::string &velkd, const std::string &os)
{
    fs::create_directories(VELK_TEST_PROPERTIES_DIR);
    writeFile(std::string(VELK_TEST_PROPERTIES_DIR) + "/velkd.properties", velkd);
    writeFile(std::string(VELK_TEST_PROPERTIES_DIR) + "/os.properties", os);
}

PropertiesFiles::~PropertiesFiles()
{
    // The error code overload keeps a file that cannot be removed from throwing out of the
    // destructor. The directory itself stays.
    std::error_code ec;
    fs::remove(std::string(VELK_TEST_PROPERTIES_DIR) + "/velkd.properties", ec);
    fs::remove(std::string(VELK_TEST_PROPERTIES_DIR) + "/os.properties", ec);
}

std::string daemonProperties(int daemonPort, int timeoutSeconds)
{
    return "DaemonPort = " + std::to_string(daemonPort) + "\nTransactionTimeout = " +
           std::to_string(timeoutSeconds) + "\n";
}

int freeUdpPort() { return freePort(SOCK_DGRAM); }
int freeTcpPort() { return freePort(SOCK_STREAM); }

int freeFourDigitTcpPort()
{
    // Ephemeral ports have five digits; these are tried from a place of
    // this process's own, so that suites running side by side part ways.
    const int first = 1024, count = 9999 - 1024 + 1;
    // With count 8976, PID 10000 gives offset 1024, so the search starts at port 2048; the modulo
    // below wraps it from 9999 to 1024, and each port is tried once at most.
    const int offset = static_cast<int>(getpid() % count);
    for (int i = 0; i < count; ++i)
        if (int port = freePort(SOCK_STREAM, first + (offset + i) % count); port > 0)
            return port;
    return -1;
}

int openDescriptorCount()
{
    int n = 0;
    std::error_code ec;
    // The iterator's own descriptor on the directory is listed too, so compare two results of this
    // function rather than one with an absolute number.
    for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

std::vector<std::string> nulSeparated(const std::string &text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        // A NUL ends a word, so empty arguments are kept, and text after the last NUL is dropped:
        // "a\0\0b" gives "a" and "".
        if (c == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

std::vector<pid_t> processesWhere(const std::function<bool(const std::vector<std::string> &words)> &matches)
{
    // Only this test's own PID namespace: the systemd tests run daemons of
    // this build in namespaces of their own, which are theirs to end.
    std::error_code ec;
    const fs::path ownNamespace = fs::read_symlink("/proc/self/ns/pid", ec);
    std::vector<pid_t> pids;
    for (auto it = fs::directory_iterator("/proc", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // Kept apart from ec, which ends the loop: a process that has exited or whose link may not
        // be read is merely skipped.
        std::error_code nsError;
        if (fs::read_symlink(it->path() / "ns" / "pid", nsError) != ownNamespace || nsError)
            continue;
        if (matches(nulSeparated(readText(it->path() / "cmdline"))))
            pids.push_back(std::stoi(name));
    }
    return pids;
}
