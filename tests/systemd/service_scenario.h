// The steps of velkd's service scenarios against a real systemd, and the
// scenarios themselves (service_scenarios.cpp); service_control_test.cpp
// runs them.
#ifndef TESTS_SYSTEMD_SERVICE_SCENARIO_H
#define TESTS_SYSTEMD_SERVICE_SCENARIO_H

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "systemd/namespaced_systemd.h"

namespace service_scenarios {

using std::chrono::milliseconds;

// Who runs a step: velkd as root or as nobody, systemctl, or a root shell
// in the namespaces (a command put in the background, a signal, a check).
enum class Who { Root, Nobody, Systemctl, Shell };

// What systemd and the library report right after a step.  enable and
// disable only queue systemd's job: while it runs, the active state (and
// with it the facility's state) is not fixed, and serviceEnabled may be
// either.
struct After {
    const char *unitFileState;
    const char *activeState;  // null: still changing
    const char *state;        // smf_get_state; null: still changing
    int serviceEnabled;       // isServiceEnabled(); -1: either
};

struct Step {
    Who who;
    std::vector<std::string> words;  // velkd's command word, or systemctl's words
    std::string out;
    int exitStatus;
    After after;
    milliseconds atLeast{0};  // the step takes this long, at least
    milliseconds below{0};    // and less than this (0: no bound of its own)
    // What its one "velkd: " line on standard error holds; {} for nothing on
    // standard error, nullopt where the line is the daemon side's to word.
    std::optional<std::vector<std::string>> errHas = std::vector<std::string>{};
    std::vector<std::string> errLacks{};  // and what it does not hold
    // Where systemd's own ways differ between its versions: the other end
    // the step may come to, chosen by its exit status and then held to all
    // of it.
    std::shared_ptr<const Step> otherwise{};
};

// The units a scenario runs under: the one its set-up names (the shipped
// one unless it says otherwise); the least unit an administrator writes from
// velkd(8), with the [Install] section that enable needs; and the shipped
// unit with the dedicated-user drop-in.
enum class Unit { AsSetUp, Minimal, DedicatedUser };

struct Scenario {
    std::string name;
    SystemdSetup setup;
    std::vector<Step> steps;
    std::vector<Unit> units = {Unit::AsSetUp, Unit::Minimal, Unit::DedicatedUser};
};

inline void PrintTo(const Scenario &s, std::ostream *os) { *os << s.name; }


// Every scenario, under each unit it runs under, in the order they run.
std::vector<Scenario> serviceScenarios();

}  // namespace service_scenarios

#endif
