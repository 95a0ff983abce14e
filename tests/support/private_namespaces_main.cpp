// The main of the test binaries whose tests run velkd against peers of
// their own: the process enters namespaces of its own before the tests run
// (support/private_namespaces.h).  Where it cannot, no test runs in the
// shared directories: as root every test fails, saying why; as another
// user (whose user namespaces the host may not allow) every test is
// skipped with the reason.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "support/private_namespaces.h"

namespace {

class WithoutPrivateNamespaces : public ::testing::Environment {
public:
    explicit WithoutPrivateNamespaces(std::string why) : why_(std::move(why)) {}

    void SetUp() override
    {
        if (::geteuid() == 0)
            FAIL() << "no namespaces of the test's own: " << why_;
        GTEST_SKIP() << "no namespaces of the test's own: " << why_;
    }

private:
    std::string why_;
};

}  // namespace

int main(int argc, char **argv)
{
    const std::string why = enterPrivateNamespaces();
    ::testing::InitGoogleTest(&argc, argv);
    if (!why.empty())
        ::testing::AddGlobalTestEnvironment(new WithoutPrivateNamespaces(why));
    return RUN_ALL_TESTS();
}
