// The admin link in this process against the daemon double, for every fault
// of the admin exchange: the result, what reached the daemon, and that every
// descriptor the request opened is closed again.  Each case reads a
// properties directory of its own, so the cases need not run one at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "admin_fault_cases.h"
#include "admin_request.h"
#include "support/daemon_setup.h"
#include "support/daemon_double.h"
#include "support/temp_dir.h"
#include "config_store_testing.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class AdminExchange : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override { tovi::testing::resetConfigStore(); }
    void TearDown() override { tovi::testing::resetConfigStore(); }

    // The velkd run of the same case may hold a fixed admin port for a
    // moment: wait for it, a few seconds at most.
    static void startDouble(std::optional<DaemonDouble> &daemon, const DoubleScript &script)
    {
        auto deadline = Clock::now() + 10s;
        for (;;) {
            daemon.emplace(script);
            if (!daemon->adminPortBusy() || Clock::now() >= deadline)
                return;
            daemon.reset();
            std::this_thread::sleep_for(100ms);
        }
    }
};

TEST_P(AdminExchange, ResultAndNoDescriptorLeftOpen)
{
    const FaultCase &c = GetParam();
    Scene scene;
    std::string why = prepareScene(c, scene);
    if (!why.empty())
        GTEST_SKIP() << why;
    std::optional<DaemonDouble> daemon;
    startDouble(daemon, scene.script);
    if (daemon->adminPortBusy())
        GTEST_SKIP() << "admin port " << scene.script.adminPort << " is taken on this host";
    ASSERT_EQ(daemon->error(), "");
    TempDir props;
    props.write("velkd.properties", daemonProperties(daemon->daemonPort(), 1));
    tovi::testing::setConfigPropertiesDir(props.path().c_str());

    int before = openDescriptorCount();
    auto start = Clock::now();
    RequestOutcome outcome = AdminLink().request(static_cast<DaemonOp>(requestByte(c.command)));
    OpResult result = outcome.result;
    auto took = Clock::now() - start;
    int after = openDescriptorCount();

    EXPECT_EQ(result, c.requestResult);
    EXPECT_EQ(static_cast<int>(outcome.reach), static_cast<int>(c.reach));
    EXPECT_EQ(outcome.why.empty(), result == RESULT_OK) << outcome.why;
    EXPECT_EQ(after, before) << "every descriptor the request opened is closed";
    EXPECT_LT(took, 5s) << "silent peers are bounded by the one-second transaction timeout";
    DoubleRecord rec = daemon->record();
    std::vector<std::string> requests;
    if (c.sent == Sent::Request)
        requests.push_back(std::string(1, requestByte(c.command)));
    EXPECT_EQ(rec.requests, requests);
    EXPECT_EQ(rec.tokens.size(), c.sent == Sent::Nothing ? 0u : 1u);
}

auto caseName = [](const auto &info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(PortQuery, AdminExchange, ::testing::ValuesIn(portQueryFaults()), caseName);
INSTANTIATE_TEST_SUITE_P(Greeting, AdminExchange, ::testing::ValuesIn(greetingFaults()), caseName);
INSTANTIATE_TEST_SUITE_P(TokenPath, AdminExchange, ::testing::ValuesIn(tokenPathFaults()), caseName);
INSTANTIATE_TEST_SUITE_P(Token, AdminExchange, ::testing::ValuesIn(tokenFaults()), caseName);
INSTANTIATE_TEST_SUITE_P(Answer, AdminExchange, ::testing::ValuesIn(answerFaults()), caseName);

}  // namespace
