// The configuration store: the daemon port, the transaction timeout and the
// data directory, loaded lazily from velkd.properties and os.properties under
// one process-wide lock, and the cached installation directories.
#include <tovi/config.h>
#include <tovi/port.h>

#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "config_defaults.h"
#include "config_fork.h"
#include "config_notice.h"
#include "config_state.h"
#include "properties_reader.h"

namespace tovi::config {

std::atomic<int> sDaemonPort{-1};
std::atomic<int> sTransactionTimeout{-1};
std::atomic<char *> sDataDir{nullptr};
std::atomic<toviMutex *> sConfigMutex{nullptr};
MutexFactory sMutexFactory = newMutex;
std::atomic<const char *> sDaemonInstallDir{nullptr};
std::atomic<const char *> sDaemonLibraryDir{nullptr};
std::atomic<const char *> sDaemonPropertiesDir{nullptr};
RetiredText *sRetiredDataDirs = nullptr;

}  // namespace tovi::config

namespace {

using namespace tovi::config;
using tovi::ConfigList;

using tovi::sDefaultDaemonPort;
using tovi::sDefaultTransactionTimeout;
const int sMinimumTransactionTimeout = 1000;

// Held only while the first caller makes sConfigMutex, so that two first
// calls at once end up with one lock.
pthread_mutex_t sConfigMutexCreation = PTHREAD_MUTEX_INITIALIZER;
// The lock a fork in progress holds, if any.
toviMutex *sLockedForFork = nullptr;

// Holds a plain pthread mutex for one scope.
class MutexGuard {
public:
    explicit MutexGuard(pthread_mutex_t &mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
    ~MutexGuard() { pthread_mutex_unlock(&mutex_); }
    MutexGuard(const MutexGuard &) = delete;
    MutexGuard &operator=(const MutexGuard &) = delete;

private:
    pthread_mutex_t &mutex_;
};

const char *const sPropertiesFiles[] = {"/velkd.properties", "/os.properties"};

std::atomic<tovi::PassedOverNotice> sPassedOverNotice{nullptr};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// atoi's reading (white space, sign, digits up to the first other character,
// 0 without digits), clamped to the range of int instead of overflowing.
int decimalValue(const char *text)
{
    const long long limit = static_cast<long long>(INT_MAX) + 1;
    while (isSpace(*text))
        ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    long long n = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        n = n * 10 + (*text - '0');
        if (n > limit)
            n = limit;
    }
    if (negative)
        return static_cast<int>(-n);
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

// Seconds to milliseconds, at least the minimum, saturating at INT_MAX.
int timeoutMilliseconds(const char *text)
{
    long long t = static_cast<long long>(decimalValue(text)) * 1000;
    if (t > INT_MAX)
        return INT_MAX;
    return t < sMinimumTransactionTimeout ? sMinimumTransactionTimeout : static_cast<int>(t);
}

void storeDataDir(const char *value)
{
    char *copy = strdup(value);
    if (copy == nullptr)
        return;
    char *old = sDataDir.exchange(copy);
    if (old == nullptr)
        return;
    if (auto *retired = new (std::nothrow) RetiredText{old, sRetiredDataDirs})
        sRetiredDataDirs = retired;
}

void readPropertiesFile(const char *directory, const char *name, ConfigList **list)
{
    try {
        std::string path = std::string(directory) + name;
        const char *passedOver = nullptr;
        tovi::loadConfigFile(path.c_str(), list, &passedOver);
        if (tovi::PassedOverNotice notice = sPassedOverNotice.load(); notice != nullptr && passedOver != nullptr)
            notice(path.c_str(), passedOver);
    } catch (const std::bad_alloc &) {
        // No path, no file: the settings keep what they hold.
    }
}

// Reads both properties files and stores every setting found; the last pair
// of a key wins.  Called with the lock held.
void loadConfig()
{
    const char *directory = sDaemonPropertiesDir.load();
    if (directory == nullptr) {
        directory = getPropertiesDir();
        sDaemonPropertiesDir.store(directory);
    }
    ConfigList *list = nullptr;
    for (const char *name : sPropertiesFiles)
        readPropertiesFile(directory, name, &list);

    for (const ConfigList *node = list; node != nullptr; node = node->next) {
        switch (node->id) {
        case tovi::KEY_DAEMON_PORT:
            sDaemonPort.store(decimalValue(node->value));
            break;
        case tovi::KEY_DATA_DIR:
            storeDataDir(node->value);
            break;
        case tovi::KEY_TRANSACTION_TIMEOUT:
            sTransactionTimeout.store(timeoutMilliseconds(node->value));
            break;
        default:
            break;
        }
    }
    tovi::deleteConfigList(list);
}

// The lock, made by the first caller that needs it; null when it cannot be
// made, and then the next caller tries again.
toviMutex *configMutex()
{
    toviMutex *lock = sConfigMutex.load(std::memory_order_acquire);
    if (lock != nullptr)
        return lock;
    MutexGuard creating(sConfigMutexCreation);
    lock = sConfigMutex.load(std::memory_order_relaxed);
    if (lock == nullptr) {
        lock = sMutexFactory();
        sConfigMutex.store(lock, std::memory_order_release);
    }
    return lock;
}

int configLock()
{
    toviMutex *lock = configMutex();
    if (lock == nullptr)
        return -1;
    return lockMutex(lock);
}

int configUnlock()
{
    toviMutex *lock = sConfigMutex.load(std::memory_order_acquire);
    if (lock == nullptr)
        return -1;
    return unlockMutex(lock);
}

// getDaemonPort and getTransactionTimeout: load when not set, then fall back
// to the default.  Without the lock the static comes back as it is.
int integerSetting(std::atomic<int> &setting, int defaultValue)
{
    if (configLock() != 0)
        return setting.load();
    if (setting.load() == -1) {
        loadConfig();
        if (setting.load() == -1)
            setting.store(defaultValue);
    }
    int value = setting.load();
    configUnlock();
    return value;
}

const char *cachedDirectory(std::atomic<const char *> &cache, const char *(*builtIn)() noexcept)
{
    const char *directory = cache.load();
    if (directory == nullptr) {
        directory = builtIn();
        cache.store(directory);
    }
    return directory;
}

}  // namespace

// A fork while another thread holds the lock would leave the child a copy
// of the lock that nobody will ever release: the child's first accessor
// call would wait for good.  So fork waits until the lock (and the mutex
// that guards its making) is free, holds both across the fork, and parent
// and child each release their copy.
void tovi::lockConfigForFork() noexcept
{
    pthread_mutex_lock(&sConfigMutexCreation);
    toviMutex *lock = sConfigMutex.load(std::memory_order_acquire);
    if (lock != nullptr && lockMutex(lock) == 0)
        sLockedForFork = lock;
}

void tovi::unlockConfigAfterFork() noexcept
{
    if (toviMutex *lock = std::exchange(sLockedForFork, nullptr))
        unlockMutex(lock);
    pthread_mutex_unlock(&sConfigMutexCreation);
}

void tovi::setPassedOverNotice(PassedOverNotice notice) noexcept
{
    sPassedOverNotice.store(notice);
}


extern "C" {

int getDaemonPort(void) noexcept { return integerSetting(sDaemonPort, sDefaultDaemonPort); }

int getTransactionTimeout(void) noexcept
{
    return integerSetting(sTransactionTimeout, sDefaultTransactionTimeout);
}

const char *getDaemonDataDir(void) noexcept
{
    if (configLock() != 0)
        return sDataDir.load();
    if (sDataDir.load() == nullptr)
        loadConfig();
    const char *value = sDataDir.load();
    configUnlock();
    return value;
}

const char *getDaemonInstallDir(void) noexcept { return cachedDirectory(sDaemonInstallDir, getInstallDir); }
const char *getDaemonLibraryDir(void) noexcept { return cachedDirectory(sDaemonLibraryDir, getLibraryDir); }
const char *getDaemonPropertiesDir(void) noexcept
{
    return cachedDirectory(sDaemonPropertiesDir, getPropertiesDir);
}

}
