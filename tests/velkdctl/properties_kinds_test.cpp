// velkd with a velkd.properties that is no regular file, end to end: a link
// to /dev/zero, which a reader that took it for a file would read for good.
// It counts as absent, so the settings of os.properties still apply: velkd
// finds the daemon double on the daemon port named there, within a bound,
// and in little memory.  The other kinds (a FIFO, a directory, other
// devices) are the reader's own table (tovi's FileKinds).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/daemon_setup.h"
#include "support/daemon_double.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char kTokenLine[] = "Vn8pQ2xKw5Lr7ZcT3mYh9BdF";

TEST(PropertiesKinds, LinkToDevZeroCountsAsAbsent)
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
    fs::create_symlink("/dev/zero", velkd);

    ProcessOptions o;
    o.limit = 10s;
    ProcessResult r = runVelkd({"status"}, o);
    fs::remove(velkd);

    EXPECT_FALSE(r.timedOut);
    EXPECT_LT(r.elapsed, 3s);
    EXPECT_EQ(r.out, "Checking Tesmar status ... Running\n");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_LT(r.maxRssKb, 128 * 1024) << "velkd's peak kB";
    EXPECT_EQ(daemon.record().tokens.size(), 1u);
}

}  // namespace
