// The built velkd against a daemon double that gets one step of the admin
// exchange wrong: what velkd prints, its exit status, that it does not hang,
// what it says on standard error, and what it sent the daemon.
#include <gtest/gtest.h>

#include "admin_fault_cases.h"
#include "support/daemon_setup.h"
#include "support/daemon_double.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

class AdminFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(AdminFaults, PrintOutcomeExitAndSendOnlyWhatIsDue)
{
    if (!kOwnsDirs)
        GTEST_SKIP() << kOwnsDirsSkip;
    const FaultCase &c = GetParam();
    Scene scene;
    std::string why = prepareScene(c, scene);
    if (!why.empty())
        GTEST_SKIP() << why;

    DaemonDouble daemon(scene.script);
    if (daemon.adminPortBusy())
        GTEST_SKIP() << "admin port " << scene.script.adminPort << " is taken on this host";
    ASSERT_EQ(daemon.error(), "");
    PropertiesFiles props(daemonProperties(daemon.daemonPort(), 1));

    ProcessResult r = runVelkd({c.command}, {.env = {}, .limit = 20s});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(stderrMatches(r.err, c.err)) << "standard error: " << r.err << "pattern: " << c.err;
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    // Silent peers are bounded by the one-second transaction timeout.
    EXPECT_LT(r.elapsed, 5s);

    DoubleRecord rec = daemon.record();
    // One port query, the one byte 0x01; none arrives where nothing is bound.
    std::vector<std::string> queries;
    if (scene.script.port.act != Act::Close)
        queries.push_back(std::string(1, '\x01'));
    EXPECT_EQ(rec.queries, queries);
    std::vector<std::string> tokens, requests;
    if (c.sent != Sent::Nothing)
        tokens.push_back(scene.script.token);
    if (c.sent == Sent::Request)
        requests.push_back(std::string(1, requestByte(c.command)));
    EXPECT_EQ(rec.tokens, tokens);
    EXPECT_EQ(rec.requests, requests);
    EXPECT_EQ(toHex(rec.extra), "") << "nothing more after the request, nor while the daemon is silent";
}

auto caseName = [](const auto &info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(PortQuery, AdminFaults, ::testing::ValuesIn(portQueryFaults()), caseName);
INSTANTIATE_TEST_SUITE_P(Greeting, AdminFaults, ::testing::ValuesIn(greetingFaults()), caseName);
INSTANTIATE_TEST_SUITE_P(TokenPath, AdminFaults, ::testing::ValuesIn(tokenPathFaults()), caseName);
INSTANTIATE_TEST_SUITE_P(Token, AdminFaults, ::testing::ValuesIn(tokenFaults()), caseName);
INSTANTIATE_TEST_SUITE_P(Answer, AdminFaults, ::testing::ValuesIn(answerFaults()), caseName);

// A connect to a port where nothing listens, from a socket that the kernel
// gave that very port: it reaches only itself.  This test's network
// namespace has a range of ephemeral ports of one, the port the double's
// UDP reply names.  Whatever answered the UDP port holds the daemon's ports.
TEST(AdminConnect, ThatReachesOnlyItselfFindsTheDaemonThere)
{
    if (!kOwnsDirs)
        GTEST_SKIP() << kOwnsDirsSkip;
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to set this namespace's ephemeral port range";
    const std::string range = "/proc/sys/net/ipv4/ip_local_port_range";
    const std::string before = readText(range);
    const int only = 40000;
    Scene scene;
    scene.writeToken();
    scene.script.adminPort = only + 1;
    scene.script.daemonPort = only + 2;
    scene.script.port = send(std::to_string(only) + std::string(1, '\0'));
    DaemonDouble daemon(scene.script);
    ASSERT_EQ(daemon.error(), "");
    PropertiesFiles props(daemonProperties(daemon.daemonPort(), 1));
    writeFile(range, std::to_string(only) + " " + std::to_string(only) + "\n");
    ProcessResult r = runVelkd({"status"}, {.env = {}, .limit = 20s});
    writeFile(range, before);
    EXPECT_EQ(r.out, "Checking Tesmar status ... Not running\n");
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_TRUE(stderrMatches(r.err, "the connection to the daemon's admin port 40000 reached only itself")) << r.err;
}

}  // namespace
