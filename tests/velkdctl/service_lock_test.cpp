// One svcStart or svcStop at a time per daemon.  The lock itself is taken
// in a directory of the test's own: what it accepts, what it refuses and how
// long it waits.  Then velkd as root against the daemon double: two
// svcStart at once launch one java, and a svcStop that cannot have the lock
// fails without sending the daemon anything.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <tovi/config.h>

#include "service_lock.h"
#include "support/daemon_double.h"
#include "support/daemon_setup.h"
#include "support/launched_double.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

const uid_t kNobody = 65534;

struct LockCase {
    const char *name;
    // Prepares the lock directory dir and what stands at path.
    std::function<void(const std::string &dir, const std::string &path)> arrange;
    bool held;
};

void PrintTo(const LockCase &c, std::ostream *os) { *os << c.name; }

class TakeServiceLock : public ::testing::TestWithParam<LockCase> {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the lock is root's: run as root";
    }
};

TEST_P(TakeServiceLock, AcceptsOnlyAFileOfRootsAlone)
{
    TempDir top;
    const std::string dir = top.path() + "/run";
    const std::string path = dir + "/etc-velk.lock";
    GetParam().arrange(dir, path);

    const ServiceLock lock = takeServiceLock(dir, "etc-velk.lock", 0ms);
    EXPECT_EQ(lock.held(), GetParam().held) << lock.failure;
    EXPECT_EQ(lock.failure.empty(), GetParam().held) << lock.failure;
    if (!lock.held())
        return;
    struct stat st{};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(::fcntl(lock.file.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "java must not inherit the lock";
}

void makeDir(const std::string &dir) { ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0); }

const LockCase lockCases[] = {
    {"NothingThereYet", [](const std::string &, const std::string &) {}, true},
    {"LeftByAnEarlierRun",
     [](const std::string &dir, const std::string &path) {
         makeDir(dir);
         writeFile(path, "");
         ::chmod(path.c_str(), 0600);
     },
     true},
    {"SymbolicLinkToAFileOfRoots",
     [](const std::string &dir, const std::string &path) {
         makeDir(dir);
         writeFile(dir + "/target", "");
         ::chmod((dir + "/target").c_str(), 0600);
         ASSERT_EQ(::symlink((dir + "/target").c_str(), path.c_str()), 0);
     },
     false},
    {"HardLinkToAFileOfRoots",
     [](const std::string &dir, const std::string &path) {
         makeDir(dir);
         writeFile(dir + "/target", "");
         ::chmod((dir + "/target").c_str(), 0600);
         ASSERT_EQ(::link((dir + "/target").c_str(), path.c_str()), 0);
     },
     false},
    {"AnotherUsersFile",
     [](const std::string &dir, const std::string &path) {
         makeDir(dir);
         writeFile(path, "");
         ::chmod(path.c_str(), 0600);
         ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
     },
     false},
    {"FileOthersMayRead",
     [](const std::string &dir, const std::string &path) {
         makeDir(dir);
         writeFile(path, "");
         ::chmod(path.c_str(), 0644);
     },
     false},
    {"FileTheGroupMayRead",
     [](const std::string &dir, const std::string &path) {
         makeDir(dir);
         writeFile(path, "");
         ::chmod(path.c_str(), 0640);
     },
     false},
    {"DirectoryTheGroupMayWrite",
     [](const std::string &dir, const std::string &) {
         makeDir(dir);
         ::chmod(dir.c_str(), 0775);
     },
     false},
    {"FileOthersMayWrite",
     [](const std::string &dir, const std::string &path) {
         makeDir(dir);
         writeFile(path, "");
         ::chmod(path.c_str(), 0666);
     },
     false},
    {"Fifo",
     [](const std::string &dir, const std::string &path) {
         makeDir(dir);
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
     },
     false},
    {"DirectoryOthersMayWrite",
     [](const std::string &dir, const std::string &) {
         makeDir(dir);
         ::chmod(dir.c_str(), 01777);
     },
     false},
    {"AnotherUsersDirectory",
     [](const std::string &dir, const std::string &) {
         makeDir(dir);
         ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
     },
     false},
    {"DirectoryIsASymbolicLink",
     [](const std::string &dir, const std::string &) {
         makeDir(dir + "-real");
         ASSERT_EQ(::symlink((dir + "-real").c_str(), dir.c_str()), 0);
     },
     false},
};

INSTANTIATE_TEST_SUITE_P(Files, TakeServiceLock, ::testing::ValuesIn(lockCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TakeServiceLockWait, WaitsItsBoundForAHolderThenHasTheLockOnceReleased)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the lock is root's: run as root";
    TempDir top;
    const std::string dir = top.path() + "/run";
    ServiceLock first = takeServiceLock(dir, "x.lock", 0ms);
    ASSERT_TRUE(first.held()) << first.failure;

    const auto start = std::chrono::steady_clock::now();
    const ServiceLock second = takeServiceLock(dir, "x.lock", 600ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(second.held());
    EXPECT_NE(second.failure.find("x.lock"), std::string::npos) << second.failure;
    EXPECT_GE(waited, 600ms);
    EXPECT_LT(waited, 2000ms);

    // Released by the holder while the next one waits.
    auto waiting = std::async(std::launch::async, [&dir] { return takeServiceLock(dir, "x.lock", 5000ms).held(); });
    std::this_thread::sleep_for(300ms);
    first.file.reset();
    ASSERT_EQ(waiting.wait_for(3s), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
}

// Separate properties directories get separate locks, whatever their bytes.
TEST(ServiceLockName, OneNamePerDirectory)
{
    EXPECT_EQ(serviceLockName("/etc/velk"), "etc-velk.lock");
    EXPECT_NE(serviceLockName("/a/b"), serviceLockName("/a-b"));
    EXPECT_NE(serviceLockName("/a/b"), serviceLockName("/a/b/.."));
    const std::string longDir = "/" + std::string(300, 'x');
    EXPECT_LE(serviceLockName(longDir).size(), 255u);
    EXPECT_NE(serviceLockName(longDir), serviceLockName(longDir + "y"));
    EXPECT_EQ(serviceLockName("/etc/velk/with space").find('/'), std::string::npos);
    // A leading dot is escaped: the name can be neither hidden nor "." or "..".
    EXPECT_EQ(serviceLockName("/.velk"), "\\x2evelk.lock");
    EXPECT_EQ(serviceLockName("/.."), "\\x2e..lock");
}

// velkd run as root against the double, which a fake java runs.
class ServiceLockRuns : public LaunchedDoubleTest<int> {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the lock is taken only as root";
        LaunchedDoubleTest::SetUp();
        script_.lifetime = 60s;
    }

    std::string lockPath() const
    {
        return std::string(kServiceLockDir) + "/" + serviceLockName(getDaemonPropertiesDir());
    }
};

TEST_F(ServiceLockRuns, TwoSvcStartAtOnceLaunchOneJava)
{
    PropertiesFiles props(daemonProperties(script_.daemonPort, 2));
    const std::string launches = dir_.path() + "/launches";
    ProcessOptions o;
    o.limit = 60s;
    // A java that takes a moment before the daemon answers, as a real one does.
    o.env["JAVA_HOME"] = writeFakeJava("echo launched >> '" + launches + "'\nsleep 1\nexec {double}");
    o.env["PATH"] = "/usr/bin:/bin";
    auto first = std::async(std::launch::async, [&o] { return runVelkd({"svcStart"}, o); });
    auto second = std::async(std::launch::async, [&o] { return runVelkd({"svcStart"}, o); });
    for (ProcessResult r : {first.get(), second.get()}) {
        EXPECT_EQ(r.out, "Starting Tesmar ... OK\n");
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_FALSE(r.timedOut);
    }
    EXPECT_EQ(readText(launches), "launched\n") << "one java for one daemon";
}

// A svcStop waits for the lock as long as its own wait may last, then
// stops the daemon; one whose lock is unusable fails at once, having sent the
// daemon nothing.  (How long takeServiceLock waits is TakeServiceLockWait's.)
TEST_F(ServiceLockRuns, SvcStopWaitsForTheLockAndStopsNothingWithoutIt)
{
    script_.exitAfterStop = 0ms;
    DaemonDouble daemon(script_);
    ASSERT_EQ(daemon.error(), "");
    PropertiesFiles props(daemonProperties(script_.daemonPort, 2));
    ::mkdir(kServiceLockDir, 0755);
    UniqueFd held(::open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(held.valid());
    ASSERT_EQ(::fchmod(held.get(), 0600), 0);
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

    // Held for a second, then released.
    auto stop = std::async(std::launch::async, [] { return runVelkd({"svcStop"}, {.env = {}, .limit = 40s}); });
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(daemon.record().queries.empty()) << "nothing reaches the daemon while the lock is held";
    ASSERT_EQ(::flock(held.get(), LOCK_UN), 0);
    ProcessResult r = stop.get();
    EXPECT_EQ(r.out, "Stopping Tesmar ... OK\n") << r.err;
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_GE(r.elapsed, 1s);
    EXPECT_EQ(daemon.record().requests.front(), "\x0a");

    // A lock file that others may read is refused.
    ASSERT_EQ(::fchmod(held.get(), 0644), 0);
    DaemonDouble again(script_);
    ASSERT_EQ(again.error(), "");
    r = runVelkd({"svcStop"}, {.env = {}, .limit = 40s});
    ::fchmod(held.get(), 0600);
    EXPECT_EQ(r.out, "Stopping Tesmar ... Failed\n");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("is not a regular file of root's alone"), std::string::npos) << r.err;
    EXPECT_LT(r.elapsed, 3s);
    EXPECT_TRUE(again.record().queries.empty()) << "nothing reached the daemon";
}

}  // namespace
