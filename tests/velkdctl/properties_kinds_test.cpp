// velkd with a velkd.properties that is no regular file: a FIFO without a
// writer, a link to /dev/zero and a directory.  Each counts as absent, so
// the settings of os.properties still apply: velkd finds the daemon double
// on the daemon port named there, within a bound, and in little memory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/daemon_setup.h"
#include "support/daemon_double.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char kTokenLine[] = "Vn8pQ2xKw5Lr7ZcT3mYh9BdF";

struct KindCase {
    const char *name;
    std::function<void(const std::string &path)> make;
};

void PrintTo(const KindCase &c, std::ostream *os) { *os << c.name; }

class PropertiesKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(PropertiesKinds, CountsAsAbsent)
{
    if (!kOwnsDirs)
        GTEST_SKIP() << kOwnsDirsSkip;
    TempDir dir;
    const DoubleScript script = scriptWithTokenIn(dir, kTokenLine);
    DaemonDouble daemon(script);
    ASSERT_EQ(daemon.error(), "");

    // os.properties names the double; velkd.properties is put in place after.
    PropertiesFiles props({}, daemonProperties(daemon.daemonPort(), 2));
    const std::string velkd = std::string(VELK_TEST_PROPERTIES_DIR) + "/velkd.properties";
    fs::remove(velkd);
    GetParam().make(velkd);
    struct stat st{};
    ASSERT_EQ(lstat(velkd.c_str(), &st), 0);

    ProcessOptions o;
    o.limit = 10s;
    ProcessResult r = runVelkd({"status"}, o);
    std::error_code ec;
    fs::remove_all(velkd, ec);

    EXPECT_FALSE(r.timedOut);
    EXPECT_LT(r.elapsed, 3s);
    EXPECT_EQ(r.out, "Checking Tesmar status ... Running\n");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_LT(r.maxRssKb, 128 * 1024) << "velkd's peak kB";
    EXPECT_EQ(daemon.record().tokens.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PropertiesKinds,
    ::testing::Values(KindCase{"FifoWithoutWriter", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
                      KindCase{"LinkToDevZero", [](const std::string &p) { fs::create_symlink("/dev/zero", p); }},
                      KindCase{"Directory", [](const std::string &p) { fs::create_directory(p); }}),
    [](const auto &info) { return info.param.name; });

}  // namespace
