// The configuration store over real properties files in a directory of the
// test's own.
#include <tovi/config.h>
#include <tovi/port.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "support/config_store_hooks.h"

namespace {

// Checks which values the settings getters take from velkd.properties and os.properties, and when
// a getter reads the files again. The store is shared by the whole process, so the fixture resets
// it around each test and points it at a fresh directory. A test writes files, calls getters and
// often rewrites the files between calls: a changed answer shows that a load took place. The last
// tests replace the function that creates the store's lock, to cover failure and two threads
// starting together.
class ConfigStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes first because it also drops the directory set for the store; the other
        // way round, the tests would read the built-in directory.
        tovi::testing::resetConfigStore();
        tovi::testing::setConfigPropertiesDir(dir_.path().c_str());
    }
    void TearDown() override { tovi::testing::resetConfigStore(); }

    void velkd(const std::string &content) const { dir_.write("velkd.properties", content); }
    void os(const std::string &content) const { dir_.write("os.properties", content); }

    TempDir dir_;
};

enum class First { Port, Timeout, DataDir };

// An absent velkd or os means that the file is not written at all. The expected timeout is in
// milliseconds although the file gives seconds, and an absent dataDir stands for a null pointer.
struct SettingsCase {
    const char *name;
    std::optional<std::string> velkd;
    std::optional<std::string> os;
    First first;
    int port;
    int timeout;
    std::optional<std::string> dataDir;
};

void PrintTo(const SettingsCase &c, std::ostream *os) { *os << c.name; }

class Settings : public ConfigStore, public ::testing::WithParamInterface<SettingsCase> {};

// The accessor named first makes the load; the others then see what it stored
// (and load again only for a setting still not set).
TEST_P(Settings, ComeFromTheFilesOrTheDefaults)
{
    const SettingsCase &c = GetParam();
    if (c.velkd)
        velkd(*c.velkd);
    if (c.os)
        os(*c.os);
    const char *dataDir = nullptr;
    int port = 0, timeout = 0;
    switch (c.first) {
    case First::Port:
        port = getDaemonPort();
        timeout = getTransactionTimeout();
        dataDir = getDaemonDataDir();
        break;
    case First::Timeout:
        timeout = getTransactionTimeout();
        port = getDaemonPort();
        dataDir = getDaemonDataDir();
        break;
    case First::DataDir:
        dataDir = getDaemonDataDir();
        port = getDaemonPort();
        timeout = getTransactionTimeout();
        break;
    }
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(timeout, c.timeout);
    // Null and empty text are kept apart: without a DataDir line the getter returns null, while
    // "DataDir=" gives "".
    EXPECT_EQ(dataDir ? std::optional<std::string>(dataDir) : std::nullopt, c.dataDir);
}

// Timeouts lose their fraction before scaling, so 2.5 gives 2000, and anything under one second,
// text included, becomes 1000. 2147483 seconds still fit an int as 2147483000 ms; one second more
// would pass 2147483647 and saturates. For the port, -1 means not set and leads to the default
// 3809, while "abc" is a set value of 0. In CommentsAndSlashes the port is 2 because only the
// first line is a real comment.
const SettingsCase settingsCases[] = {
    {"NoFiles", {}, {}, First::Port, 3809, 10000, {}},
    {"NoFilesDataDirFirst", {}, {}, First::DataDir, 3809, 10000, {}},
    {"PortFromVelkd", "DaemonPort = 4000\n", {}, First::Port, 4000, 10000, {}},
    {"OsOverVelkd", "DaemonPort = 4000\nDataDir=/v\n", "DaemonPort = 5000\n", First::Port, 5000, 10000, "/v"},
    {"OnlyOs", {}, "TransactionTimeout=3\r\n", First::Timeout, 3809, 3000, {}},
    {"LaterLineWins", "DaemonPort=1\nDataDir=/a\nDaemonPort=2\nDataDir=/b\n", {}, First::DataDir, 2, 10000, "/b"},
    {"CommentsAndSlashes", "/* DaemonPort=1 */\n// DaemonPort=2\r\n\t DataDir = /d /* x */ \n", {},
     First::Port, 2, 10000, "/d /* x */"},
    {"TimeoutInSeconds", "TransactionTimeout = 30\n", {}, First::Timeout, 3809, 30000, {}},
    {"TimeoutFraction", "TransactionTimeout = 2.5\n", {}, First::Timeout, 3809, 2000, {}},
    {"TimeoutZero", "TransactionTimeout = 0\n", {}, First::Timeout, 3809, 1000, {}},
    {"TimeoutNegativeLoadedByPort", "TransactionTimeout = -2\n", {}, First::Port, 3809, 1000, {}},
    {"TimeoutNotANumber", "TransactionTimeout = abc\n", {}, First::Timeout, 3809, 1000, {}},
    {"TimeoutNotANumberLoadedByPort", "TransactionTimeout = abc\n", {}, First::Port, 3809, 1000, {}},
    {"TimeoutLargestThatFits", "TransactionTimeout = 2147483\n", {}, First::Timeout, 3809, 2147483000, {}},
    {"TimeoutOverflowSaturates", "TransactionTimeout = 2147484\n", {}, First::Timeout, 3809, INT_MAX, {}},
    {"TimeoutPastIntSaturates", "TransactionTimeout = 99999999999999999999\n", {}, First::Timeout, 3809,
     INT_MAX, {}},
    {"TimeoutFarBelowInt", "TransactionTimeout = -99999999999999999999\n", {}, First::Port, 3809, 1000, {}},
    {"PortNotANumber", "DaemonPort = abc\n", {}, First::Port, 0, 10000, {}},
    {"PortMinusOneIsNotSet", "DaemonPort = -1\n", {}, First::Port, 3809, 10000, {}},
    {"PortNotRangeTested", "DaemonPort = 70000\n", {}, First::Port, 70000, 10000, {}},
    {"PortPastIntClamps", "DaemonPort = 99999999999\n", {}, First::Port, INT_MAX, 10000, {}},
    {"PortLeadingSignAndTrailingText", "DaemonPort = +4000x\n", {}, First::Port, 4000, 10000, {}},
    {"EmptyDataDir", "DataDir=\n", {}, First::DataDir, 3809, 10000, ""},
    {"InstallDirKeyIgnored", "DaemonInstallDir = /opt/x\n", {}, First::Port, 3809, 10000, {}},
};

INSTANTIATE_TEST_SUITE_P(Files, Settings, ::testing::ValuesIn(settingsCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ConfigStore, DirectoriesAreTheBuiltInOnesWhateverTheFilesSay)
{
    velkd("DaemonInstallDir = /opt/x\n");
    EXPECT_EQ(getDaemonPort(), 3809);
    // On char pointers EXPECT_EQ compares addresses, so the getter must return the built-in
    // pointer itself, not a copy. The repeat covers a call made after the first one has stored its
    // answer.
    EXPECT_EQ(getDaemonInstallDir(), getInstallDir());
    EXPECT_EQ(getDaemonInstallDir(), getInstallDir());
    EXPECT_EQ(getDaemonLibraryDir(), getLibraryDir());
    EXPECT_EQ(getDaemonLibraryDir(), getLibraryDir());
    EXPECT_STRNE(getDaemonInstallDir(), "/opt/x");
}

TEST_F(ConfigStore, PropertiesDirIsCachedOnceFromTheBuiltInOne)
{
    // Drops the directory chosen in SetUp, so that the getter has to fall back on the built-in
    // one.
    tovi::testing::resetConfigStore();
    const char *first = getDaemonPropertiesDir();
    EXPECT_EQ(first, getPropertiesDir());
    EXPECT_EQ(getDaemonPropertiesDir(), first);
}

TEST_F(ConfigStore, SetSettingsReadNoFileAgain)
{
    velkd("DataDir=\nDaemonPort=4000\n");
    EXPECT_STREQ(getDaemonDataDir(), "");
    // The empty DataDir counts as set and so does the port, so the next two calls answer from the
    // store and miss this rewrite.
    velkd("DataDir=/other\nDaemonPort=5000\nTransactionTimeout=7\n");
    EXPECT_STREQ(getDaemonDataDir(), "");
    EXPECT_EQ(getDaemonPort(), 4000);
    // The timeout is not set yet: its load also stores the new port and data
    // directory.
    EXPECT_EQ(getTransactionTimeout(), 7000);
    EXPECT_EQ(getDaemonPort(), 5000);
    EXPECT_STREQ(getDaemonDataDir(), "/other");
}

TEST_F(ConfigStore, WithoutDataDirEveryDataDirCallReloads)
{
    velkd("DaemonPort=4000\n");
    EXPECT_EQ(getDaemonPort(), 4000);
    EXPECT_EQ(getDaemonDataDir(), nullptr);
    os("DaemonPort=5000\n");
    // The port is set, so this call does not look at the new file. The data directory call after
    // it finds none set, loads, still returns null, and brings in port 5000 on the way.
    EXPECT_EQ(getDaemonPort(), 4000);
    EXPECT_EQ(getDaemonDataDir(), nullptr);
    EXPECT_EQ(getDaemonPort(), 5000);
    os("DaemonPort=6000\nDataDir=/d\n");
    EXPECT_STREQ(getDaemonDataDir(), "/d");
    EXPECT_EQ(getDaemonPort(), 6000);
}

TEST_F(ConfigStore, ReplacedDataDirStaysValid)
{
    velkd("DataDir=/first\n");
    const char *first = getDaemonDataDir();
    // The first load found no DaemonPort and left the port unset, which is why the port call below
    // loads once more. The pointer in first must outlive that load, since callers may hold on to
    // it.
    velkd("DataDir=/second\n");
    EXPECT_EQ(getDaemonPort(), 3809);  // loads, and replaces the data directory
    EXPECT_STREQ(getDaemonDataDir(), "/second");
    EXPECT_STREQ(first, "/first");
}

TEST_F(ConfigStore, PortMinusOneInALaterLoadMakesThePortNotSetAgain)
{
    velkd("DaemonPort=4000\n");
    EXPECT_EQ(getDaemonPort(), 4000);
    velkd("DaemonPort=-1\n");
    // No data directory is set, so this call loads and stores -1 over 4000. Were -1 skipped
    // instead, the last call would still answer 4000 and never see 4500.
    EXPECT_EQ(getDaemonDataDir(), nullptr);
    velkd("DaemonPort=4500\n");
    EXPECT_EQ(getDaemonPort(), 4500);
}

// At namespace scope because the factories take no arguments, and atomic because two threads may
// enter a factory at once. Each test sets the ones it uses before installing its factory.
std::atomic<int> sFactoryCalls{0};
std::atomic<int> sFailuresLeft{0};

toviMutex *failingFactory() noexcept
{
    ++sFactoryCalls;
    // fetch_sub returns the value before the subtraction: starting from 3, the calls see 3, 2 and
    // 1 and fail, and the fourth sees 0 and gets a real mutex.
    if (sFailuresLeft.fetch_sub(1) > 0)
        return nullptr;
    return newMutex();
}

// Slow enough that two first calls overlap inside the creation.
toviMutex *slowFactory() noexcept
{
    ++sFactoryCalls;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return newMutex();
}

TEST_F(ConfigStore, WithoutALockNothingIsLoadedAndTheNextCallTriesAgain)
{
    velkd("DaemonPort=4000\nTransactionTimeout=30\nDataDir=/d\n");
    sFactoryCalls = 0;
    sFailuresLeft = 3;
    tovi::testing::setConfigMutexFactory(failingFactory);
    // A failed lock shows as -1 or null, not as the defaults 3809 and 10000, so a caller can tell
    // it from a missing setting in the two numeric getters.
    EXPECT_EQ(getDaemonPort(), -1);
    EXPECT_EQ(getTransactionTimeout(), -1);
    EXPECT_EQ(getDaemonDataDir(), nullptr);
    EXPECT_EQ(getDaemonPort(), 4000);
    EXPECT_EQ(getTransactionTimeout(), 30000);
    EXPECT_STREQ(getDaemonDataDir(), "/d");
    // Three failures and one success: the last two getters reuse the lock that the fourth call
    // made.
    EXPECT_EQ(sFactoryCalls, 4);
}

TEST_F(ConfigStore, TwoFirstCallsAtOnceMakeOneLock)
{
    velkd("DaemonPort=4000\n");
    sFactoryCalls = 0;
    tovi::testing::setConfigMutexFactory(slowFactory);
    std::atomic<int> port{0}, timeout{0};
    std::atomic<bool> go{false};
    // Both threads spin on go, so neither gets ahead while the other is still being started. The
    // 100 ms spent in the factory then make the two first calls overlap.
    std::thread a([&] {
        while (!go) std::this_thread::yield();
        port = getDaemonPort();
    });
    std::thread b([&] {
        while (!go) std::this_thread::yield();
        timeout = getTransactionTimeout();
    });
    go = true;
    a.join();
    b.join();
    // A second creation would mean two threads loading under different locks. The timeout is the
    // default because the file sets only the port.
    EXPECT_EQ(sFactoryCalls, 1);
    EXPECT_EQ(port, 4000);
    EXPECT_EQ(timeout, 10000);
}

}  // namespace
