// velkd with nowhere to write its progress text: standard output a pipe
// whose reader has gone, or no descriptor 1 at all.  The operation is still
// carried out and its exit status returned.  svcStart launches a fake java
// that records what it was given as standard output and which signals it
// ignores, then runs the daemon double; status asks a double the test runs.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "support/daemon_setup.h"
#include "support/launched_double.h"
#include "support/daemon_double.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

struct OutputCase {
    const char *name;
    const char *word;
    Output output;
    std::string out;  // what a reader of the pipe got
};

void PrintTo(const OutputCase &c, std::ostream *os) { *os << c.name; }

class ClosedOutput : public LaunchedDoubleTest<OutputCase> {};

TEST_P(ClosedOutput, OperationCarriedOutAndItsStatusReturned)
{
    const OutputCase &c = GetParam();
    PropertiesFiles props(daemonProperties(script_.daemonPort, 2));
    ProcessOptions o;
    o.limit = 45s;
    ProcessResult r;
    DoubleRecord rec;
    const bool start = std::string(c.word) == "svcStart";
    if (start) {
        o.env["JAVA_HOME"] = writeFakeJava("out=$(readlink /proc/$$/fd/1)\n"
                                           "printf '%s\\n' \"$out\" > '" + dir_.path() + "/java-stdout'\n"
                                           "grep '^SigIgn:' /proc/$$/status > '" + dir_.path() + "/java-sigign'\n"
                                           "exec {double}");
        o.env["PATH"] = "/usr/bin:/bin";
        r = runVelkd({c.word}, o, {.dir = {}, .output = c.output});
        rec = readDoubleRecord(record_);
    } else {
        DaemonDouble daemon(script_);
        ASSERT_EQ(daemon.error(), "");
        r = runVelkd({c.word}, o, {.dir = {}, .output = c.output});
        rec = daemon.record();
    }

    EXPECT_EQ(r.signal, 0) << strsignal(r.signal);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(rec.tokens.empty()) << "the daemon was asked";
    for (const std::string &token : rec.tokens)
        EXPECT_EQ(token, script_.token) << "only the token goes to the daemon";
    if (!start)
        return;
    std::string stdoutTarget = readText(dir_.path() + "/java-stdout");
    if (c.output == Output::NotOpen)
        EXPECT_EQ(stdoutTarget, "/dev/null\n") << "java's standard output";
    else
        EXPECT_EQ(stdoutTarget.rfind("pipe:", 0), 0u) << "java shares velkd's output: " << stdoutTarget;
    std::string sigIgn = readText(dir_.path() + "/java-sigign");
    ASSERT_EQ(sigIgn.rfind("SigIgn:", 0), 0u) << sigIgn;
    unsigned long long ignored = std::stoull(sigIgn.substr(7), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << "java gets SIGPIPE as velkd was given it";
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ClosedOutput,
    ::testing::Values(OutputCase{"StartCaptured", "svcStart", Output::Captured, "Starting Tesmar ... OK\n"},
                      OutputCase{"StartNoReader", "svcStart", Output::NoReader, ""},
                      OutputCase{"StartNotOpen", "svcStart", Output::NotOpen, ""},
                      OutputCase{"StatusCaptured", "status", Output::Captured, "Checking Tesmar status ... Running\n"},
                      OutputCase{"StatusNoReader", "status", Output::NoReader, ""},
                      OutputCase{"StatusNotOpen", "status", Output::NotOpen, ""}),
    [](const auto &info) { return info.param.name; });

}  // namespace
