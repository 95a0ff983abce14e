// The main of the test binaries whose tests run velkd against peers of
// their own: the process enters namespaces of its own before the tests run
// (support/private_namespaces.h).  Where it cannot, no test runs in the
// shared directories: the binary says why on standard error and runs none,
// failing (exit 1) as root and, as another user (whose user namespaces the
// host may not allow), exiting 77, which ctest counts as a skip.  Listing
// the tests needs no namespaces.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/private_namespaces.h"

int main(int argc, char **argv)
{
    const std::string why = enterPrivateNamespaces();
    ::testing::InitGoogleTest(&argc, argv);
    if (!why.empty() && !GTEST_FLAG_GET(list_tests)) {
        std::fprintf(stderr, "%s: no namespaces of the test's own, so no test runs: %s\n", argv[0], why.c_str());
        return ::geteuid() == 0 ? 1 : 77;
    }
    return RUN_ALL_TESTS();
}
