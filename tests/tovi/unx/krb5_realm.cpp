/*
 * Builds a private Kerberos realm in a temporary directory and runs its KDC as a child process on
 * a loopback port. Construction picks a port, writes the configuration, creates the database with
 * its two principals and keytabs, starts the KDC and fetches a client ticket; each step needs the
 * ones before it. The port is shared by the configuration files and the check that the KDC
 * answers, so a new port means writing the files again. Tools and KDC find the realm through
 * environment variables, which exportEnvironment also sets for the calling process. Failures are
 * thrown as runtime_error.
 */
#include "krb5_realm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "unique_fd.h"
#include "support/daemon_setup.h"
#include "support/run_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The tool limit holds for one run of a tool and the start limit for one attempt. Only a KDC that
// ends early is started again; one that runs without answering makes start throw.
constexpr auto kToolLimit = 20s;
constexpr auto kKdcStartLimit = 10s;
constexpr auto kKdcStopLimit = 5s;
constexpr int kKdcStartAttempts = 3;

// The installed path of a KDC tool, or "" when it is not there.
std::string findTool(const std::string &name)
{
    // These directories are searched after PATH, because an ordinary user's PATH often lacks the
    // sbin directories.
    std::string dirs = "/usr/sbin:/usr/bin:/sbin:/bin:/usr/local/sbin:/usr/local/bin";
    if (const char *path = std::getenv("PATH"))
        dirs = std::string(path) + ":" + dirs;
    size_t start = 0;
    // An empty part is passed over by the test end > start. For "/a::/b" the parts run 0-2, 3-3
    // and 4-6; the middle one is skipped, and start = 7 then ends the loop.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

// The tools this code runs. A new one belongs here too, so that missingTools can name it before a
// realm is built.
const char *const kTools[] = {"krb5kdc", "kdb5_util", "kadmin.local", "kinit"};

UniqueFd loopbackSocket(int type) { return UniqueFd(socket(AF_INET, type | SOCK_CLOEXEC, 0)); }

// Port 0 lets the kernel choose a free port. A socket that could not be created gives false, the
// same as a failed bind.
bool bindLoopback(const UniqueFd &s, int port)
{
    sockaddr_in a = loopbackAt(port);
    return s.get() >= 0 && bind(s.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
}

// A loopback port free for both TCP and UDP right now.  Another process may
// still take it before the KDC does; the KDC then ends and is started again.
int freeLoopbackPort()
{
    // The kernel picks a free TCP port, and the same number is then tried for UDP while the TCP
    // socket still holds it. Another try is needed when that number is taken for UDP; both sockets
    // close on return.
    for (int i = 0; i < 50; ++i) {
        UniqueFd tcp = loopbackSocket(SOCK_STREAM);
        if (!bindLoopback(tcp, 0))
            continue;
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (getsockname(tcp.get(), reinterpret_cast<sockaddr *>(&a), &len) != 0)
            continue;
        int port = ntohs(a.sin_port);
        UniqueFd udp = loopbackSocket(SOCK_DGRAM);
        if (bindLoopback(udp, port))
            return port;
    }
    throw std::runtime_error("no free loopback port");
}

bool acceptsConnections(int port)
{
    UniqueFd s = loopbackSocket(SOCK_STREAM);
    sockaddr_in a = loopbackAt(port);
    return s.get() >= 0 && connect(s.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
}

}  // namespace

// Returns true once the KDC accepts a TCP connection and false if the process ended first. A
// failed fork or a KDC that does not answer in time throws.
bool KdcProcess::start(const std::string &krb5kdc, const std::string &dir, int port)
{
    // Ends a KDC from an earlier call, whose process id would otherwise be overwritten and lost.
    stop();
    std::string config = "KRB5_CONFIG=" + dir + "/krb5.conf";
    std::string kdcProfile = "KRB5_KDC_PROFILE=" + dir + "/kdc.conf";
    std::string output = dir + "/krb5kdc.out";
    // Taken before the fork, as are the strings above, since the child may not allocate memory. If
    // the parent dies before prctl takes effect, no death signal will come; the child notices by
    // its changed parent id and exits.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        // Opened for appending, so the output of an earlier attempt is kept.
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // The option -n keeps krb5kdc in the foreground, so the forked process id stays that of
        // the KDC and can be waited for and signalled.
        char *argv[] = {const_cast<char *>(krb5kdc.c_str()), const_cast<char *>("-n"), const_cast<char *>("-r"),
                        const_cast<char *>(Krb5Realm::kRealm), nullptr};
        // This is the KDC's whole environment; Kerberos settings of the calling process do not
        // reach it.
        char *envp[] = {config.data(), kdcProfile.data(), nullptr};
        execve(argv[0], argv, envp);
        _exit(127);
    }
    pid_ = pid;
    auto deadline = Clock::now() + kKdcStartLimit;
    while (Clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The process has been reaped and its id may be given to another one, so stop must not
            // signal it any more.
            pid_ = -1;
            return false;
        }
        if (acceptsConnections(port))
            return true;
        std::this_thread::sleep_for(10ms);
    }
    stop();
    throw std::runtime_error("krb5kdc did not accept connections in time");
}

// Asks with SIGTERM first and uses SIGKILL after the limit, reaping the child either way. Without
// a running KDC it does nothing, so it can be called repeatedly.
void KdcProcess::stop()
{
    if (pid_ < 0)
        return;
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + kKdcStopLimit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    pid_ = -1;
}

// Gives the missing names separated by blanks, or an empty string when all are found.
std::string Krb5Realm::missingTools()
{
    std::string missing;
    for (const char *tool : kTools)
        if (findTool(tool).empty())
            missing.append(missing.empty() ? "" : " ").append(tool);
    return missing;
}

Krb5Realm::Krb5Realm()
{
    port_ = freeLoopbackPort();
    writeConfig();
    createDatabase();
    startKdc();
    getTicket();
}

std::string Krb5Realm::servicePrincipal() const
{
    return std::string(kServiceName) + "/" + kServiceHost + "@" + kRealm;
}

std::string Krb5Realm::clientPrincipal() const
{
    return std::string("client@") + kRealm;
}

// Replaces values that are already set. As setenv changes the whole process, call this before
// other threads read the environment.
void Krb5Realm::exportEnvironment() const
{
    setenv("KRB5_CONFIG", krb5Config().c_str(), 1);
    setenv("KRB5_KDC_PROFILE", (dir() + "/kdc.conf").c_str(), 1);
    setenv("KRB5CCNAME", ticketCache().c_str(), 1);
    setenv("KRB5_KTNAME", serviceKeytab().c_str(), 1);
    setenv("KRB5RCACHEDIR", dir().c_str(), 1);
}

// No DNS, no reverse lookups, no host name canonicalisation: names are used
// as written, and the only KDC is ours on loopback.
void Krb5Realm::writeConfig() const
{
    // The KDC listens on this address for UDP and TCP. A udp_preference_limit of 1 makes clients
    // try TCP first, the protocol that start probes.
    std::string listen = "127.0.0.1:" + std::to_string(port_);
    dir_.write("krb5.conf",
               "[libdefaults]\n"
               "  default_realm = " + std::string(kRealm) + "\n"
               "  dns_lookup_kdc = false\n"
               "  dns_lookup_realm = false\n"
               "  rdns = false\n"
               "  dns_canonicalize_hostname = false\n"
               "  udp_preference_limit = 1\n"
               "  default_ccache_name = " + ticketCache() + "\n"
               "  default_keytab_name = " + serviceKeytab() + "\n"
               "[realms]\n"
               "  " + kRealm + " = {\n"
               "    kdc = " + listen + "\n"
               "  }\n"
               "[domain_realm]\n"
               "  " + kServiceHost + " = " + kRealm + "\n");
    dir_.write("kdc.conf",
               "[kdcdefaults]\n"
               "  kdc_listen = " + listen + "\n"
               "  kdc_tcp_listen = " + listen + "\n"
               "[realms]\n"
               "  " + kRealm + " = {\n"
               "    database_name = " + dir() + "/db/principal\n"
               "    key_stash_file = " + dir() + "/db/stash\n"
               "    acl_file = " + dir() + "/kadm5.acl\n"
               "    kdc_listen = " + listen + "\n"
               "    kdc_tcp_listen = " + listen + "\n"
               "  }\n"
               "[logging]\n"
               "  kdc = FILE:" + dir() + "/kdc.log\n"
               "  admin_server = FILE:" + dir() + "/kadmin.log\n"
               "  default = FILE:" + dir() + "/krb5.log\n");
    dir_.write("kadm5.acl", "");
}

void Krb5Realm::createDatabase() const
{
    // mkdir also fails if the directory exists, so this works once per realm directory.
    if (mkdir((dir() + "/db").c_str(), 0700) != 0)
        throw std::runtime_error("cannot create the database directory");
    // With -P the tool does not prompt, and -s writes the stash file from which the KDC gets the
    // master key unattended.
    runTool("kdb5_util", {"-r", kRealm, "create", "-s", "-P", "throwaway-master-key"});
    const std::string service = servicePrincipal();
    const std::string client = clientPrincipal();
    runTool("kadmin.local", {"-r", kRealm, "-q", "addprinc -randkey " + service});
    runTool("kadmin.local", {"-r", kRealm, "-q", "addprinc -randkey " + client});
    // Both principals have random keys and no password, so a keytab is the only way to use them.
    // ktadd needs the principal to exist already.
    runTool("kadmin.local", {"-r", kRealm, "-q", "ktadd -k " + dir() + "/service.keytab " + service});
    runTool("kadmin.local", {"-r", kRealm, "-q", "ktadd -k " + dir() + "/client.keytab " + client});
}

// Each retry takes a new port and rewrites the configuration before the next start. The database
// does not depend on the port and is kept.
void Krb5Realm::startKdc()
{
    const std::string krb5kdc = findTool("krb5kdc");
    for (int attempt = 0; attempt < kKdcStartAttempts; ++attempt) {
        if (kdc_.start(krb5kdc, dir(), port_))
            return;
        // Most likely someone took the port in the meantime.
        port_ = freeLoopbackPort();
        writeConfig();
    }
    throw std::runtime_error("krb5kdc ended at start; its log is in " + dir());
}

void Krb5Realm::getTicket() const
{
    runTool("kinit", {"-k", "-t", dir() + "/client.keytab", clientPrincipal()});
}

// Runs one tool against this realm and waits for it. Any exit status other than 0 throws, with the
// tool's error output in the message.
void Krb5Realm::runTool(const std::string &tool, const std::vector<std::string> &args) const
{
    std::vector<std::string> argv{findTool(tool)};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.limit = kToolLimit;
    options.env["KRB5_CONFIG"] = krb5Config();
    options.env["KRB5_KDC_PROFILE"] = dir() + "/kdc.conf";
    options.env["KRB5CCNAME"] = ticketCache();
    ProcessResult r = runProcess(argv, options);
    if (r.exitStatus != 0)
        throw std::runtime_error(tool + " failed (exit " + std::to_string(r.exitStatus) + ", signal " +
                                 std::to_string(r.signal) + (r.timedOut ? ", timed out" : "") + "): " + r.err);
}
