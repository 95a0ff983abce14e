// Runs a test program in namespaces of its own (support/private_namespaces.h),
// for the tests that are programs of their own rather than GoogleTest cases:
//
//   private_namespaces_run PROGRAM [ARG...]
//
// Where the namespaces cannot be had it runs nothing: as root it fails
// (exit 1), as another user it exits 77, which ctest counts as a skip; both
// say why on standard error.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/private_namespaces.h"

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: private_namespaces_run PROGRAM [ARG...]\n");
        return 2;
    }
    const std::string why = enterPrivateNamespaces();
    if (!why.empty()) {
        std::fprintf(stderr, "private_namespaces_run: no namespaces of the test's own: %s\n", why.c_str());
        return ::geteuid() == 0 ? 1 : 77;
    }
    ::execv(argv[1], argv + 1);
    std::fprintf(stderr, "private_namespaces_run: cannot run %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
