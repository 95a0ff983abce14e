// A throwaway Kerberos realm on loopback: its own configuration, database,
// principals and keytabs in a temporary directory, a KDC of its own stopped
// by its PID, and a client ticket cache.
#ifndef TESTS_TOVI_UNX_KRB5_REALM_H
#define TESTS_TOVI_UNX_KRB5_REALM_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

// The KDC, running in the foreground as a child of this process.  It is
// stopped by its PID when the owner goes, and dies with this process should
// the owner never get the chance.
class KdcProcess {
public:
    KdcProcess() = default;
    ~KdcProcess() { stop(); }
    KdcProcess(const KdcProcess &) = delete;
    KdcProcess &operator=(const KdcProcess &) = delete;

    // Starts krb5kdc and waits, with a bound, until it accepts TCP
    // connections on port.  Returns false when it ended before that.
    bool start(const std::string &krb5kdc, const std::string &dir, int port);
    void stop();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

class Krb5Realm {
public:
    static constexpr const char *kRealm = "VELK.TEST";
    static constexpr const char *kServiceName = "velk";
    static constexpr const char *kServiceHost = "velk.test";

    // The KDC tools this realm needs that are not installed, or "".
    static std::string missingTools();

    // Builds the realm and starts its KDC; throws std::runtime_error, with
    // what the failing tool printed, when that does not work.
    Krb5Realm();
    ~Krb5Realm() = default;
    Krb5Realm(const Krb5Realm &) = delete;
    Krb5Realm &operator=(const Krb5Realm &) = delete;

    // Points this process's Kerberos library at the realm: configuration,
    // ticket cache, service keytab and replay cache.
    void exportEnvironment() const;

    const std::string &dir() const { return dir_.path(); }
    std::string servicePrincipal() const;  // velk/velk.test@VELK.TEST
    std::string clientPrincipal() const;   // client@VELK.TEST
    std::string ticketCache() const { return "FILE:" + dir() + "/ccache"; }
    std::string serviceKeytab() const { return "FILE:" + dir() + "/service.keytab"; }
    std::string krb5Config() const { return dir() + "/krb5.conf"; }
    int port() const { return port_; }

private:
    void writeConfig() const;
    void createDatabase() const;
    void startKdc();
    void getTicket() const;
    void runTool(const std::string &tool, const std::vector<std::string> &args) const;

    TempDir dir_;
    int port_ = -1;
    KdcProcess kdc_;
};

#endif
