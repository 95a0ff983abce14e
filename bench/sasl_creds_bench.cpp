// Wall time of one getSASLCreds call with a warm ticket cache, next to the
// bare GSS-API calls it makes, against a throwaway realm on loopback.
#include <tovi/sasl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "krb5_realm.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times two operations in separate series and prints their figures one above the other, so the gap
// between the rows is what getSASLCreds adds to the library calls beneath it. main sets up the
// realm and its environment first, runs each operation once untimed, then hands each to measure as
// a callable that reports success. Both use the same service principal and the same number of
// calls.
struct Figures {
    double median, p90, min, max;  // microseconds
};

// Needs calls of at least 1, which main ensures, since the figures index into the sorted times.
// The first failed call throws and ends the benchmark, so no failure is averaged in.
Figures measure(int calls, const std::function<bool()> &call)
{
    std::vector<double> times;
    times.reserve(static_cast<size_t>(calls));
    for (int i = 0; i < calls; ++i) {
        auto start = Clock::now();
        if (!call())
            throw std::runtime_error("a measured call failed");
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // With 200 calls the median is element 100, the upper of the two middle ones, and p90 is
    // element 180; a single call gives element 0 for all four.
    return {times[times.size() / 2], times[times.size() * 9 / 10], times.front(), times.back()};
}

// The returned text belongs to the caller, so freeing it is part of the measured time.
bool credsCall(const std::string &service)
{
    int status = -1;
    char *blob = getSASLCreds(service.c_str(), &status);
    bool ok = status == CREDS_STATUS_OK && blob != nullptr;
    std::free(blob);
    return ok;
}

// What getSASLCreds asks of the GSS-API library, without packing or base64.
bool bareGssCalls(const std::string &service)
{
    OM_uint32 minor = 0;
    gss_name_t name = GSS_C_NO_NAME;
    gss_buffer_desc text{service.size(), const_cast<char *>(service.c_str())};
    // Nothing has been allocated yet if the import fails, so this early return skips the releases
    // below.
    if (gss_import_name(&minor, &text, GSS_C_NO_OID, &name) != GSS_S_COMPLETE)
        return false;
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    gss_buffer_desc token{0, nullptr};
    OM_uint32 flags = 0;
    // No flags are requested, mutual authentication included, so the context should complete in
    // one call with no reply from the peer; a result asking for another round counts as failure.
    OM_uint32 major = gss_init_sec_context(&minor, GSS_C_NO_CREDENTIAL, &context, name, GSS_C_NO_OID, 0, 0,
                                           GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, nullptr, &token, &flags,
                                           nullptr);
    gss_release_name(&minor, &name);
    bool ok = major == GSS_S_COMPLETE;
    gss_buffer_desc wrapped{0, nullptr};
    if (ok) {
        std::array<unsigned char, 4> clear{0x01, 0x01, 0x00, 0x00};
        gss_buffer_desc input{clear.size(), clear.data()};
        int conf = 0;
        // The zero after the context asks for integrity protection without encryption.
        ok = gss_wrap(&minor, context, 0, GSS_C_QOP_DEFAULT, &input, &conf, &wrapped) == GSS_S_COMPLETE;
    }
    // Runs on failure too: the buffers and the context start out empty, and releasing an empty one
    // is harmless.
    gss_release_buffer(&minor, &token);
    gss_release_buffer(&minor, &wrapped);
    gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
    return ok;
}

void printRow(const char *what, const Figures &f)
{
    std::printf("%-44s %10.1f %10.1f %10.1f %10.1f\n", what, f.median, f.p90, f.min, f.max);
}

}  // namespace

int main(int argc, char **argv)
{
    int calls = argc > 1 ? std::atoi(argv[1]) : 200;
    // Text that is not a number reads as 0 and ends here as well.
    if (calls < 1 || calls > 100000) {
        std::fprintf(stderr, "usage: %s [calls, 1 to 100000]\n", argv[0]);
        return 2;
    }
    std::string missing = Krb5Realm::missingTools();
    if (!missing.empty()) {
        std::fprintf(stderr, "Kerberos KDC tools not installed: %s\n", missing.c_str());
        return 1;
    }
    try {
        Krb5Realm realm;
        // Must come before the first GSS-API call, which would otherwise look outside the
        // throwaway realm.
        realm.exportEnvironment();
        const std::string service = realm.servicePrincipal();
        // The first call fetches the service ticket into the cache.
        if (!credsCall(service) || !bareGssCalls(service)) {
            std::fprintf(stderr, "the warm-up call failed\n");
            return 1;
        }
        Figures creds = measure(calls, [&] { return credsCall(service); });
        Figures bare = measure(calls, [&] { return bareGssCalls(service); });
        std::printf("%d calls each, warm ticket cache, KDC on 127.0.0.1:%d\n", calls, realm.port());
        std::printf("%-44s %10s %10s %10s %10s\n", "microseconds per call", "median", "p90", "min", "max");
        printRow("getSASLCreds", creds);
        printRow("import_name + init_sec_context + wrap", bare);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
