// velkd's service commands against a real systemd, with the shipped unit
// running the built velkd and the reference daemon.  After every step the
// test reads, at once, what systemd reports of the unit and what the built
// library's isServiceEnabled() says: start and stop return only once systemd
// has finished, so there is nothing to wait for.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

#include "service_scenario.h"
#include "systemd/namespaced_systemd.h"

namespace {

using namespace std::chrono_literals;
using namespace service_scenarios;

// "Name=value" lines.
std::map<std::string, std::string> properties(const std::string &text)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

std::string lineOrNothing(const std::string &text)
{
    return text.empty() ? text : text + "\n";
}

// A build tree in a home that nobody may not search (a fresh machine's
// checkout in /root) hides the properties directory from nobody: velkd
// says so, one line per file, which is not what these steps are about.
std::string withoutPassedOverFiles(const std::string &err)
{
    std::string kept;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.find("; its settings are not used") == std::string::npos)
            kept += line + "\n";
    return kept;
}

class ServiceControl : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override
    {
        std::string why = namespacedSystemdUnavailable();
        if (!why.empty())
            GTEST_SKIP() << why;
#ifndef VELKD_JAR
        GTEST_SKIP() << "needs the reference daemon (no JDK at configure time)";
#endif
        if (!VELK_TEST_OWNS_DIRS)
            GTEST_SKIP() << "needs an install directory inside the build tree for the daemon's jar";
        systemd_ = std::make_unique<NamespacedSystemd>(GetParam().setup);
        ASSERT_TRUE(systemd_->booted()) << systemd_->error() << "\n" << systemd_->diagnostics();
    }

    ProcessResult runStep(const Step &step) const
    {
        if (step.who == Who::Systemctl)
            return systemd_->systemctl(step.words);
        if (step.who == Who::Shell)
            return systemd_->run({"/bin/sh", "-c", withState(step.words.front())});
        return systemd_->velkd(step.words.front(), step.who == Who::Nobody);
    }

    // A shell step's command, "{state}" naming the harness's directory.
    std::string withState(std::string command) const
    {
        const std::string state = systemd_->statePath();
        for (size_t at = command.find("{state}"); at != std::string::npos; at = command.find("{state}", at))
            command.replace(at, 7, state);
        return command;
    }

    // What systemd and the library report now, without waiting.
    void expectAfter(const After &after, const std::string &where) const
    {
        // is-enabled reads the unit files; the unit's UnitFileState property,
        // which systemctl status shows, follows them only after a reload.
        std::string fileState = systemd_->systemctl({"is-enabled", VELK_SYSTEMD_UNIT}).out;
        // For a unit that is not installed, is-enabled prints nothing up to
        // systemd 255 and "not-found" from 256 on; the property stays empty.
        if (fileState == "not-found\n")
            fileState.clear();
        auto unit = properties(
            systemd_->systemctl({"show", "-p", "UnitFileState", "-p", "ActiveState", VELK_SYSTEMD_UNIT}).out);
        auto probed = properties(systemd_->run({SERVICE_STATE_PROBE}).out);
        EXPECT_EQ(fileState, lineOrNothing(after.unitFileState)) << where;
        EXPECT_EQ(unit["UnitFileState"], after.unitFileState) << where;
        if (after.activeState != nullptr) {
            EXPECT_EQ(unit["ActiveState"], after.activeState) << where;
        }
        if (after.state != nullptr) {
            EXPECT_EQ(probed["state"], after.state) << where;
        }
        if (after.serviceEnabled != -1) {
            EXPECT_EQ(probed["isServiceEnabled"], std::to_string(after.serviceEnabled)) << where;
        }
    }

    std::unique_ptr<NamespacedSystemd> systemd_;
};

TEST_P(ServiceControl, EachStepPrintsItsLineAndLeavesTheUnitAsSystemdReportsIt)
{
    int n = 0;
    for (const Step &planned : GetParam().steps) {
        ++n;
        ProcessResult r = runStep(planned);
        const bool other = planned.otherwise && r.exitStatus == planned.otherwise->exitStatus;
        const Step &step = other ? *planned.otherwise : planned;
        if (step.who == Who::Nobody)
            r.err = withoutPassedOverFiles(r.err);
        std::string where = "step " + std::to_string(n) + ":";
        for (const std::string &word : step.words)
            where += " " + word;
        if (step.who == Who::Nobody)
            where += " (as nobody)";
        EXPECT_EQ(r.out, step.out) << where << "\nstderr: " << r.err;
        EXPECT_EQ(r.exitStatus, step.exitStatus) << where << "\nstderr: " << r.err;
        EXPECT_FALSE(r.timedOut) << where;
        if (step.errHas && step.errHas->empty()) {
            EXPECT_EQ(r.err, "") << where;
        } else if (step.errHas && step.who != Who::Systemctl) {
            EXPECT_EQ(r.err.rfind("velkd: ", 0), 0u) << where << "\nstderr: " << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << where << "\nstderr: " << r.err;
        }
        if (step.errHas) {
            for (const std::string &text : *step.errHas)
                EXPECT_NE(r.err.find(text), std::string::npos) << where << ": no \"" << text << "\" in\n" << r.err;
        }
        for (const std::string &text : step.errLacks)
            EXPECT_EQ(r.err.find(text), std::string::npos) << where << ": \"" << text << "\" in\n" << r.err;
        EXPECT_GE(r.elapsed, step.atLeast) << where;
        if (step.below > 0ms) {
            EXPECT_LT(r.elapsed, step.below) << where;
        }
        expectAfter(step.after, where);
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << systemd_->diagnostics();
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Systemd, ServiceControl, ::testing::ValuesIn(serviceScenarios()),
                         [](const auto &info) { return info.param.name; });

}  // namespace
