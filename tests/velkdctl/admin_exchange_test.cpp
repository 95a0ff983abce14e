// The admin link in this process against the daemon double, for every fault
// of the admin exchange: the result, what reached the daemon, and that every
// descriptor the request opened is closed again; and what a wait for the
// daemon to come up or go down makes of the same fault.  Each case reads a
// properties directory of its own, so the cases need not run one at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "admin_fault_cases.h"
#include "admin_request.h"
#include "commands.h"
#include "daemon_status.h"
#include "reason_line.h"
#include "support/daemon_setup.h"
#include "support/daemon_double.h"
#include "support/temp_dir.h"
#include "support/config_store_hooks.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Each case's double started, and the store pointed at it.
class AdminExchange : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override
    {
        tovi::testing::resetConfigStore();
        const FaultCase &c = GetParam();
        std::string why = prepareScene(c, scene_);
        if (!why.empty())
            GTEST_SKIP() << why;
        startDouble(daemon_, scene_.script);
        if (daemon_->adminPortBusy())
            GTEST_SKIP() << "admin port " << scene_.script.adminPort << " is taken on this host";
        ASSERT_EQ(daemon_->error(), "");
        props_.write("velkd.properties", daemonProperties(daemon_->daemonPort(), 1));
        tovi::testing::setConfigPropertiesDir(props_.path().c_str());
    }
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

    Scene scene_;
    std::optional<DaemonDouble> daemon_;
    TempDir props_;
};

TEST_P(AdminExchange, ResultAndNoDescriptorLeftOpen)
{
    const FaultCase &c = GetParam();

    int before = openDescriptorCount();
    auto start = Clock::now();
    const auto op = static_cast<DaemonOp>(requestByte(c.command));
    RequestOutcome outcome = AdminLink().request(op, requestWordsOf(op));
    OpResult result = outcome.result;
    auto took = Clock::now() - start;
    int after = openDescriptorCount();

    EXPECT_EQ(result, c.requestResult);
    EXPECT_EQ(static_cast<int>(outcome.reach), static_cast<int>(c.reach));
    EXPECT_EQ(outcome.why.empty(), result == RESULT_OK) << outcome.why;
    EXPECT_EQ(after, before) << "every descriptor the request opened is closed";
    EXPECT_LT(took, 5s) << "silent peers are bounded by the one-second transaction timeout";
    DoubleRecord rec = daemon_->record();
    std::vector<std::string> requests;
    if (c.sent == Sent::Request)
        requests.push_back(std::string(1, requestByte(c.command)));
    EXPECT_EQ(rec.requests, requests);
    EXPECT_EQ(rec.tokens.size(), c.sent == Sent::Nothing ? 0u : 1u);
}

auto caseName = [](const auto &info) { return std::string(info.param.name); };

// What the daemon's side did, read as a status: up only when it answered
// running, down only when nothing answered its UDP port or it answered not
// running; anything else holds the daemon's ports.  A wait that misses its
// goal says, after its own summary, what its last look saw.
TEST_P(AdminExchange, WaitsReachOnlyWhatTheDaemonSaid)
{
    const FaultCase &c = GetParam();
    const bool answered = c.reach == Reach::Answered;
    const bool up = answered && c.requestResult == RESULT_OK;
    const bool down = c.reach == Reach::Down || (answered && c.requestResult != RESULT_OK);
    for (DaemonGoal goal : {DaemonGoal::Up, DaemonGoal::Down}) {
        const WaitEnd end = daemonWaitStatus(goal, Deadline(300ms));
        const bool reached = goal == DaemonGoal::Up ? up : down;
        const std::string where = goal == DaemonGoal::Up ? "waiting for up" : "waiting for down";
        if (reached) {
            EXPECT_EQ(end.kind, WaitEnd::Reached) << where << ": " << end.why();
            continue;
        }
        EXPECT_EQ(end.kind, c.reach == Reach::OwnFailure ? WaitEnd::OwnFailure : WaitEnd::TimedOut) << where;
        // A fault of the answer names the request it answered: the wait's
        // looks are status requests.
        if (!c.err.empty() && c.sent != Sent::Request) {
            EXPECT_TRUE(stderrMatches("velkd: " + printableBytes(end.lastLook) + "\n", c.err))
                << where << ": " << end.lastLook;
        }
    }
}

// A fault of the answer names the request in the words of the row that
// sends its byte: svcStop's stop and the status of every wait's look, which
// velkd's own run of the fault shows no reason for.
struct NamedRequest {
    const char *name;
    const char *command;
    Step answer;
    const char *why;  // a pattern for what the request came to
};

void PrintTo(const NamedRequest &c, std::ostream *os) { *os << c.name; }

class RequestNames : public ::testing::TestWithParam<NamedRequest> {
protected:
    void SetUp() override { tovi::testing::resetConfigStore(); }
    void TearDown() override { tovi::testing::resetConfigStore(); }
};

TEST_P(RequestNames, ReasonNamesTheRequest)
{
    const NamedRequest &c = GetParam();
    TempDir dir;
    DoubleScript script = scriptWithTokenIn(dir, "Tk7qP2vLx9mRw4ZcN8bYh3JdF6sGa1Ue");
    script.answer = c.answer;
    DaemonDouble daemon(script);
    ASSERT_EQ(daemon.error(), "");
    TempDir props;
    props.write("velkd.properties", daemonProperties(daemon.daemonPort(), 1));
    tovi::testing::setConfigPropertiesDir(props.path().c_str());

    const auto op = static_cast<DaemonOp>(requestByte(c.command));
    const RequestOutcome outcome = AdminLink().request(op, requestWordsOf(op));
    EXPECT_TRUE(stderrMatches("velkd: " + outcome.why + "\n", c.why)) << outcome.why;
}

INSTANTIATE_TEST_SUITE_P(
    Words, RequestNames,
    ::testing::Values(
        NamedRequest{"StopAnsweredOne", "svcStop", send("\x01"), "the daemon answered the stop request with 1 \\(failure\\)"},
        NamedRequest{"StopSilent", "svcStop", silent(), "the daemon did not answer the stop request within 1000 ms"},
        NamedRequest{"StatusAnsweredTwo", "status", send("\x02"),
                     "the daemon answered the status request with 2 \\(not running\\)"}),
    caseName);

INSTANTIATE_TEST_SUITE_P(PortQuery, AdminExchange, ::testing::ValuesIn(portQueryFaults()), caseName);
INSTANTIATE_TEST_SUITE_P(Greeting, AdminExchange, ::testing::ValuesIn(greetingFaults()), caseName);
INSTANTIATE_TEST_SUITE_P(TokenPath, AdminExchange, ::testing::ValuesIn(tokenPathFaults()), caseName);
INSTANTIATE_TEST_SUITE_P(Token, AdminExchange, ::testing::ValuesIn(tokenFaults()), caseName);
INSTANTIATE_TEST_SUITE_P(Answer, AdminExchange, ::testing::ValuesIn(answerFaults()), caseName);

}  // namespace
