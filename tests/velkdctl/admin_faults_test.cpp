// The built velkd against a daemon double that gets one step of the admin
// exchange wrong: what velkd prints, its exit status, that it does not hang,
// what it says on standard error, and what it sent the daemon.
#include <gtest/gtest.h>

#include "admin_fault_cases.h"
#include "support/daemon_setup.h"
#include "support/daemon_double.h"
#include "support/run_process.h"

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

}  // namespace
