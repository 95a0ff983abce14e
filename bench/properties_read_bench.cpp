// The properties reader against a plain C reader of the same file: velkd's
// road (both properties files read once, in blocks, and the settings
// stored) beside plainReadProperties, in interleaved rounds, with medians.
//
//   properties_read_bench [LINES [ROUNDS]]   (default 100000 lines, 301 rounds)
//
// The file is velkd.properties in a directory of its own under TMPDIR (or
// /tmp); os.properties is absent.  A quarter of its lines each are comments,
// unknown keys, DaemonPort and DataDir pairs.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <tovi/config.h>

#include "config_load.h"
#include "plain_properties_reader.h"
#include "support/config_store_hooks.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string propertiesText(long lines)
{
    std::string text;
    for (long i = 0; i < lines; ++i) {
        switch (i % 4) {
        case 0: text += "/* line " + std::to_string(i) + ": a comment that says nothing of the settings */\n"; break;
        case 1: text += "Other.Setting.Of.Another.Program" + std::to_string(i) + " = a value velkd does not know\n"; break;
        case 2: text += "DaemonPort = " + std::to_string(1024 + i % 60000) + "\n"; break;
        default: text += "DataDir = /var/lib/velk/data/of/this/host/" + std::to_string(i) + "\n"; break;
        }
    }
    return text;
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double velkdRead(const std::string &dir)
{
    // Both hooks run before the clock starts. Without the reset, a later round could find the
    // settings of an earlier one still stored.
    tovi::testing::resetConfigStore();
    tovi::testing::setConfigPropertiesDir(dir.c_str());
    const Clock::time_point start = Clock::now();
    const tovi::SettingsLoad load = tovi::loadSettingsForRun();
    const double ms = msSince(start);
    // A load that stopped early would have done less work, and its time would flatter the median,
    // so the run ends here.
    if (!load.whole()) {
        std::fprintf(stderr, "velkd's load was not whole\n");
        std::exit(1);
    }
    return ms;
}

double plainRead(const std::string &path, int *reads)
{
    const Clock::time_point start = Clock::now();
    PlainPair *pairs = plainReadProperties(path.c_str(), reads);
    // The clock is read before the pairs are freed, so the time covers reading and building them,
    // not their release.
    const double ms = msSince(start);
    if (pairs == nullptr) {
        std::fprintf(stderr, "the plain reader read nothing\n");
        std::exit(1);
    }
    plainDeletePairs(pairs);
    return ms;
}

struct Spread {
    double median, low, high;  // median, 10th and 90th percentile
};

// Takes a copy, so sorting leaves the caller's samples in round order. The vector must not be
// empty.
Spread spreadOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // The index is cut down to a whole number, with no interpolation: 301 samples give 150, 30 and
    // 270, and 4 samples give index 1 as the median.
    const auto at = [&v](double q) { return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))]; };
    return {at(0.5), at(0.1), at(0.9)};
}

}  // namespace

int main(int argc, char **argv)
{
    const long lines = argc > 1 ? std::atol(argv[1]) : 100000;
    const long rounds = argc > 2 ? std::atol(argv[2]) : 301;
    // atol turns text without leading digits into 0, which ends up here too. At least one round
    // also means spreadOf gets a sample.
    if (lines < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: properties_read_bench [LINES [ROUNDS]]\n");
        return 2;
    }
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/properties-bench-XXXXXX";
    // mkdtemp writes the real name over the X's in place, so pattern holds the directory's path
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = pattern;
    const std::string path = dir + "/velkd.properties";
    const std::string text = propertiesText(lines);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the first read.
    std::ofstream(path, std::ios::binary) << text;

    int reads = 0;
    std::vector<double> velkd, plain;
    for (long round = -5; round < rounds; ++round) {  // five rounds to warm up
        double v = 0, p = 0;
        // Swapping the order each round keeps either reader from always running second. Negative
        // odd rounds give -1, not 1, and still take the else branch.
        if (round % 2 == 0) {
            v = velkdRead(dir);
            p = plainRead(path, &reads);
        } else {
            p = plainRead(path, &reads);
            v = velkdRead(dir);
        }
        if (round >= 0) {
            velkd.push_back(v);
            plain.push_back(p);
        }
    }
    std::filesystem::remove_all(dir);

    const Spread sv = spreadOf(velkd);
    const Spread sp = spreadOf(plain);
    const double ratio = sv.median / sp.median;
    std::printf("properties read, %ld lines (%.1f MB), medians of %ld interleaved rounds [10th..90th percentile]\n",
                lines, static_cast<double>(text.size()) / 1e6, rounds);
    std::printf("  velkd's road  %8.3f ms [%.3f..%.3f]\n", sv.median, sv.low, sv.high);
    std::printf("  plain C       %8.3f ms [%.3f..%.3f], %d reads of 64 KiB\n", sp.median, sp.low, sp.high, reads);
    // The unrounded ratio is compared, so 1.504 prints as 1.50 and is still marked; the exit
    // status stays 0 either way.
    std::printf("  ratio %.2f (target <= 1.50)%s\n", ratio, ratio <= 1.5 ? "" : "  OVER TARGET");
    return 0;
}
