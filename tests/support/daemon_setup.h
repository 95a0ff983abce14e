// What the tests against a daemon peer share: the configured properties
// directory, free loopback ports and the process's descriptor count.
#ifndef TESTS_SUPPORT_DAEMON_SETUP_H
#define TESTS_SUPPORT_DAEMON_SETUP_H

#include <netinet/in.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// True when the build's properties and install directories belong to the
// test build, so that a test may write there.
constexpr bool kOwnsDirs = VELK_TEST_OWNS_DIRS;
constexpr const char *kOwnsDirsSkip =
    "the properties directory is not the test build's own (configure with directories inside the build tree)";

// Writes velkd.properties and os.properties in the configured properties
// directory and removes both again when it goes.
class PropertiesFiles {
public:
    PropertiesFiles(const std::string &velkd, const std::string &os = {});
    ~PropertiesFiles();
    PropertiesFiles(const PropertiesFiles &) = delete;
    PropertiesFiles &operator=(const PropertiesFiles &) = delete;
};

// "DaemonPort = PORT" and "TransactionTimeout = SECONDS" lines.
std::string daemonProperties(int daemonPort, int timeoutSeconds);

// 127.0.0.1 with port, for the tests' own sockets.  (Not the library's
// loopbackAddress: a test program that runs the shared library must carry
// no second copy of the library's objects.)
sockaddr_in loopbackAt(int port);

// A UDP port on 127.0.0.1 that nothing was bound to a moment ago.
int freeUdpPort();
// A TCP port on 127.0.0.1 that nothing listens on.
int freeTcpPort();
// The same, with four digits (1024 to 9999), or -1.
int freeFourDigitTcpPort();

// The words of a NUL-separated text such as /proc/PID/cmdline or environ.
std::vector<std::string> nulSeparated(const std::string &text);

// The processes whose command line words satisfy matches.
std::vector<pid_t> processesWhere(const std::function<bool(const std::vector<std::string> &words)> &matches);

// The number of descriptors this process holds.
int openDescriptorCount();

#endif
