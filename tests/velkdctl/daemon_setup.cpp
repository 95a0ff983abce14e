/*
 * Builds the surroundings a test gives the daemon: properties files that exist as long as the
 * object that wrote them, the text that goes into one of them, port numbers to put in that text,
 * and a count of the process's open descriptors.
 */
#include "daemon_setup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

int freePort(int type)
{
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    // Port 0, left by the zeroed address, makes the kernel choose an unused port; getsockname
    // reads the choice back into a. If either call fails, port stays -1.
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

}  // namespace

PropertiesFiles::PropertiesFiles(const std::string &velkd, const std::string &os)
{
    fs::create_directories(VELK_TEST_PROPERTIES_DIR);
    writeFile(std::string(VELK_TEST_PROPERTIES_DIR) + "/velkd.properties", velkd);
    writeFile(std::string(VELK_TEST_PROPERTIES_DIR) + "/os.properties", os);
}

PropertiesFiles::~PropertiesFiles()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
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

int openDescriptorCount()
{
    int n = 0;
    std::error_code ec;
    // The iteration's own open directory is counted too, so compare two counts rather than reading
    // one as exact.
    for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}
