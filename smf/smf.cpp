// Service control of the daemon's instance, carried out by the service
// manager the backend connects to.  One connection serves every call of the
// process, made when first needed and made again when it has broken, so
// that a change's job can be followed to its end.
#include "libscf.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "instance.h"
#include "last_error.h"
#include "manager_connection.h"

namespace {

using smf::ManagerConnection;
using smf::Timeout;

const Timeout kDefaultCallTimeout{10000};

// The process's connection and what the last accepted change queued; the
// lock keeps the library's callers in several threads apart.  The
// connection is never released at exit: the kernel closes it, and nothing
// is left to flush.
std::mutex sLock;
ManagerConnection *sManager = nullptr;
Timeout sCallTimeout = kDefaultCallTimeout;
std::string sLastJob;

bool validFlags(int flags)
{
    return flags == 0 || flags == SMF_TEMPORARY;
}

// The connection for a call on fmri, or null with the reason noted.
ManagerConnection *managerFor(const char *fmri)
{
    if (!smf::isDaemonInstance(fmri)) {
        smf::setLastError(SCF_ERROR_INVALID_ARGUMENT, "unknown service instance");
        return nullptr;
    }
    if (sManager != nullptr && sManager->broken()) {
        delete sManager;
        sManager = nullptr;
    }
    if (sManager == nullptr)
        sManager = smf::connectToManager(sCallTimeout).release();
    else
        sManager->setCallTimeout(sCallTimeout);
    return sManager;
}

// Runs call under the lock; what fails noted, memory that ran out included.
template <typename Result, typename Call>
Result guarded(Result failed, Call call) noexcept
{
    try {
        std::lock_guard<std::mutex> held(sLock);
        return call();
    } catch (const std::bad_alloc &) {
        smf::setLastError(SCF_ERROR_NO_MEMORY, "out of memory");
    } catch (...) {
        smf::setLastError(SCF_ERROR_INTERNAL, "unexpected failure");
    }
    return failed;
}

char *copyOf(const char *text)
{
    char *copy = text != nullptr ? ::strdup(text) : nullptr;
    if (text != nullptr && copy == nullptr)
        smf::setLastError(SCF_ERROR_NO_MEMORY, "out of memory");
    return copy;
}

char *copyOf(const std::optional<std::string> &text)
{
    return text ? copyOf(text->c_str()) : nullptr;
}

// The service manager only has to accept the job: the tool does the
// waiting, and may follow the job with smf_wait_for_change.
int changeInstance(const char *fmri, int flags, bool enable) noexcept
{
    return guarded(-1, [&] {
        if (!validFlags(flags)) {
            smf::setLastError(SCF_ERROR_INVALID_ARGUMENT, "unknown flags");
            return -1;
        }
        sLastJob.clear();
        ManagerConnection *manager = managerFor(fmri);
        if (manager == nullptr)
            return -1;
        const bool untilReboot = flags == SMF_TEMPORARY;
        std::optional<std::string> job =
            enable ? manager->enableInstance(untilReboot) : manager->disableInstance(untilReboot);
        if (!job)
            return -1;
        sLastJob = *job;
        return 0;
    });
}

}  // namespace

smf::Timeout smf::currentCallTimeout()
{
    std::lock_guard<std::mutex> held(sLock);
    return sCallTimeout;
}

extern "C" void smf_set_call_timeout(int timeout_ms)
{
    std::lock_guard<std::mutex> held(sLock);
    sCallTimeout = timeout_ms > 0 ? Timeout(timeout_ms) : kDefaultCallTimeout;
}

extern "C" int smf_enable_instance(const char *fmri, int flags)
{
    return changeInstance(fmri, flags, true);
}

extern "C" int smf_disable_instance(const char *fmri, int flags)
{
    return changeInstance(fmri, flags, false);
}

extern "C" char *smf_wait_for_change(const char *fmri, int timeout_ms)
{
    return guarded<char *>(nullptr, [&]() -> char * {
        if (sLastJob.empty()) {
            smf::setLastError(SCF_ERROR_NOT_FOUND, "no change of the instance was accepted");
            return nullptr;
        }
        ManagerConnection *manager = managerFor(fmri);
        return manager != nullptr ? copyOf(manager->waitForJob(sLastJob, Timeout(timeout_ms > 0 ? timeout_ms : 0)))
                                  : nullptr;
    });
}

extern "C" char *smf_get_state(const char *fmri)
{
    return guarded<char *>(nullptr, [&]() -> char * {
        ManagerConnection *manager = managerFor(fmri);
        return manager != nullptr ? copyOf(manager->instanceState()) : nullptr;
    });
}

extern "C" char *smf_describe_state(const char *fmri)
{
    return guarded<char *>(nullptr, [&]() -> char * {
        ManagerConnection *manager = managerFor(fmri);
        return manager != nullptr ? copyOf(manager->describeState()) : nullptr;
    });
}

extern "C" char *smf_get_state_reason(const char *fmri)
{
    return guarded<char *>(nullptr, [&]() -> char * {
        ManagerConnection *manager = managerFor(fmri);
        return manager != nullptr ? copyOf(manager->stateReason()) : nullptr;
    });
}

extern "C" char *smf_get_change_reason(const char *fmri, const char *result)
{
    return guarded<char *>(nullptr, [&]() -> char * {
        ManagerConnection *manager = managerFor(fmri);
        return manager != nullptr ? copyOf(manager->jobEndReason(result != nullptr ? result : "")) : nullptr;
    });
}

extern "C" int smf_get_stop_bound(const char *fmri)
{
    return guarded(-1, [&] {
        ManagerConnection *manager = managerFor(fmri);
        std::optional<Timeout> bound = manager != nullptr ? manager->stopBound() : std::nullopt;
        return bound ? static_cast<int>(std::min<Timeout::rep>(bound->count(), 1 << 30)) : -1;
    });
}

extern "C" int smf_instance_failed_by_stop(const char *fmri)
{
    return guarded(-1, [&] {
        ManagerConnection *manager = managerFor(fmri);
        std::optional<bool> failed = manager != nullptr ? manager->failedByStop() : std::nullopt;
        return failed ? int(*failed) : -1;
    });
}

extern "C" int smf_running_as_method(const char *fmri)
{
    try {
        return smf::isDaemonInstance(fmri) && smf::runningAsInstanceMethod() ? 1 : 0;
    } catch (const std::bad_alloc &) {
        smf::setLastError(SCF_ERROR_NO_MEMORY, "out of memory");
    } catch (const std::exception &e) {
        smf::setLastError(SCF_ERROR_INTERNAL, e.what());
    } catch (...) {
        smf::setLastError(SCF_ERROR_INTERNAL, "unexpected failure");
    }
    return -1;
}
