// A real systemd, PID 1 of namespaces of its own, fenced off from the host's
// units, with the daemon's unit installed from the shipped template: the
// harness scripts/namespaced-systemd.sh, with the suite's scenarios.
#ifndef TESTS_SYSTEMD_NAMESPACED_SYSTEMD_H
#define TESTS_SYSTEMD_NAMESPACED_SYSTEMD_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/temp_dir.h"

// Which unit of the daemon's is installed: the shipped one; the least an
// administrator writes from velkd(8) (Type=forking, ExecStart= svcStart,
// ExecStop= svcStop, nothing else); or that one with the [Install] section
// that an enable needs, the shipped unit's WantedBy=multi-user.target.
enum class UnitKind { Shipped, Minimal, MinimalInstallable };

struct SystemdSetup {
    bool installUnit = true;  // the daemon's unit in /usr/lib/systemd/system
    UnitKind unitKind = UnitKind::Shipped;
    bool installJar = true;   // the reference daemon's jar in the install dir
    bool systemBus = false;   // a system bus, which systemd joins at boot
    bool journal = false;     // a journald, to which the unit's output goes
    // velkd.properties in the namespaces' properties directory ("" for none).
    std::string properties{};
    // More of the daemon's unit (a drop-in), and a java for it: the unit
    // then finds this script as bin/java of its JAVA_HOME, {state}/java.  In
    // both, "{state}" stands for a directory of the harness's own, and
    // {state}/daemon is one that the unit's java may write, as whatever
    // user the unit runs it.
    std::string unitDropIn{};
    std::string javaScript{};
    // A system user of this name (and its group) in the namespace's
    // /etc/passwd and /etc/group, and a /var/lib of the namespace's own for
    // the state directories systemd makes.
    std::string systemUser{};
    // A drop-in left in {state}/spare.conf, for a step to install.
    std::string spareDropIn{};
};

// Why the namespaced systemd cannot run here, or "" when it can.
std::string namespacedSystemdUnavailable();

class NamespacedSystemd {
public:
    explicit NamespacedSystemd(const SystemdSetup &setup);
    // Ends the namespaces, and with them everything inside.
    ~NamespacedSystemd();
    NamespacedSystemd(const NamespacedSystemd &) = delete;
    NamespacedSystemd &operator=(const NamespacedSystemd &) = delete;

    // True once systemd reports the system running; else error() says why.
    bool booted() const { return booted_; }
    const std::string &error() const { return error_; }

    // Runs argv inside the namespaces, as root or as the unprivileged nobody.
    ProcessResult run(const std::vector<std::string> &argv, bool unprivileged = false) const;
    ProcessResult velkd(const std::string &word, bool unprivileged = false) const;
    ProcessResult systemctl(const std::vector<std::string> &words) const;

    // The harness's own directory, which "{state}" names in a setup.
    const std::string &statePath() const { return state_.path(); }

    // systemd's console and the unit's output, for failure messages.
    std::string diagnostics() const;

private:
    std::vector<std::string> writeScenario(const SystemdSetup &setup);
    void writeJava(const std::string &script) const;
    void coverWithDirectory(const std::string &hostPath, const std::string &name,
                            std::vector<std::string> &words) const;
    void addSystemUser(const std::string &user, std::vector<std::string> &words);
    bool launch();
    bool awaitBoot();

    TempDir state_;
    uid_t systemUserId_ = 0;  // the system user's, where the setup has one
    pid_t boot_ = -1;
    bool booted_ = false;
    std::string error_;
};

#endif
