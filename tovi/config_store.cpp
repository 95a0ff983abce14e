// The configuration store: the daemon port, the transaction timeout and the
// data directory, loaded lazily from velkd.properties and os.properties under
// one process-wide lock, and the cached installation directories.
#include <tovi/config.h>
#include <tovi/port.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "config_defaults.h"
#include "config_fork.h"
#include "config_load.h"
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

// The data directory becomes a new copy of value.  The copy it replaces
// stays valid, as a text getDaemonDataDir handed out; false, and nothing
// changed, when memory ran out.
bool storeDataDir(const char *value)
{
    char *copy = strdup(value);
    if (copy == nullptr)
        return false;
    RetiredText *retired = nullptr;
    if (sDataDir.load() != nullptr) {
        retired = new (std::nothrow) RetiredText{nullptr, sRetiredDataDirs};
        if (retired == nullptr) {
            std::free(copy);
            return false;
        }
    }
    char *old = sDataDir.exchange(copy);
    if (retired != nullptr) {
        retired->text = old;
        sRetiredDataDirs = retired;
    }
    return true;
}

tovi::FileRead readPropertiesFile(const char *directory, const char *name, ConfigList **list) noexcept
{
    try {
        const std::string path = std::string(directory) + name;
        return tovi::loadConfigFile(path.c_str(), list);
    } catch (const std::bad_alloc &) {
        return {tovi::FileEnd::Failed, ENOMEM};
    }
}

// Stores the last pair of each key; false, and nothing stored, when memory
// ran out.
bool storeSettings(const ConfigList *list)
{
    const char *port = nullptr;
    const char *timeout = nullptr;
    const char *dataDir = nullptr;
    for (const ConfigList *node = list; node != nullptr; node = node->next) {
        switch (node->id) {
        case tovi::KEY_DAEMON_PORT: port = node->value; break;
        case tovi::KEY_DATA_DIR: dataDir = node->value; break;
        case tovi::KEY_TRANSACTION_TIMEOUT: timeout = node->value; break;
        default: break;
        }
    }
    if (dataDir != nullptr && !storeDataDir(dataDir))
        return false;
    if (port != nullptr)
        sDaemonPort.store(decimalValue(port));
    if (timeout != nullptr)
        sTransactionTimeout.store(timeoutMilliseconds(timeout));
    return true;
}

// Reads both properties files and, when neither failed (each was read
// whole, or is absent or passed over), stores every setting found; the last
// pair of a key wins.  A load that was not whole stores nothing.  Called
// with the lock held.
tovi::SettingsLoad loadConfig() noexcept
{
    const char *directory = sDaemonPropertiesDir.load();
    if (directory == nullptr) {
        directory = getPropertiesDir();
        sDaemonPropertiesDir.store(directory);
    }
    tovi::SettingsLoad load;
    load.locked = true;
    ConfigList *list = nullptr;
    for (std::size_t i = 0; i < load.files.size(); ++i) {
        load.files[i] = {directory, sPropertiesFiles[i], {}};
        load.files[i].read = readPropertiesFile(directory, sPropertiesFiles[i], &list);
    }
    if (load.failedFile() == nullptr)
        load.stored = storeSettings(list);
    tovi::deleteConfigList(list);
    return load;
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
// A load that was not whole leaves the setting not set, so that the next
// call reads the files again; this one gives the default meanwhile.
int integerSetting(std::atomic<int> &setting, int defaultValue)
{
    if (configLock() != 0)
        return setting.load();
    int value = setting.load();
    if (value == -1) {
        const bool whole = loadConfig().whole();
        value = setting.load();
        if (value == -1) {
            value = defaultValue;
            if (whole)
                setting.store(defaultValue);
        }
    }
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

tovi::SettingsLoad tovi::loadSettingsForRun() noexcept
{
    // configLock's -1: no lock could be made, for want of memory.
    if (const int locked = configLock(); locked != 0)
        return {.lockError = locked == -1 ? ENOMEM : locked};
    SettingsLoad load = loadConfig();
    if (load.whole()) {
        if (sDaemonPort.load() == -1)
            sDaemonPort.store(sDefaultDaemonPort);
        if (sTransactionTimeout.load() == -1)
            sTransactionTimeout.store(sDefaultTransactionTimeout);
    }
    configUnlock();
    return load;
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
