#include "systemd_manager.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "deadline.h"
#include "hex.h"

namespace smf {
namespace {

using namespace std::chrono_literals;

const char *const kService = "org.freedesktop.systemd1";
const char *const kManagerPath = "/org/freedesktop/systemd1";
const char *const kManagerInterface = "org.freedesktop.systemd1.Manager";
const char *const kUnitInterface = "org.freedesktop.systemd1.Unit";
const char *const kJobInterface = "org.freedesktop.systemd1.Job";
const char *const kServiceInterface = "org.freedesktop.systemd1.Service";
const char *const kPropertiesInterface = "org.freedesktop.DBus.Properties";
const char *const kPrivateSocket = "/run/systemd/private";
// While a job runs, whether it still exists is asked this often: its end
// may have come while no connection watched it.
const auto kJobCheck = 1000ms;

const SystemdLibrary &lib()
{
    return *systemdLibrary();
}

// rc is a negative errno, as sd-bus returns it.
std::string errnoText(int rc)
{
    return std::strerror(-rc);
}

uint64_t usec(std::chrono::milliseconds timeout)
{
    return static_cast<uint64_t>(timeout.count()) * 1000;
}

std::string withinText(std::chrono::milliseconds timeout)
{
    return "no answer within " + std::to_string(timeout.count()) + " ms";
}

// Drives a started connection through its authentication (and, on a bus,
// its Hello) until it is ready or timeout passes; 0, or a negative errno.
int awaitReady(sd_bus *bus, std::chrono::milliseconds timeout)
{
    const Deadline deadline(timeout);
    for (;;) {
        int rc = lib().isReady(bus);
        if (rc != 0)
            return rc > 0 ? 0 : rc;
        rc = lib().process(bus, nullptr);
        if (rc < 0)
            return rc;
        if (rc > 0)
            continue;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline.left());
        if (left <= 0us)
            return -ETIMEDOUT;
        rc = lib().wait(bus, static_cast<uint64_t>(left.count()));
        if (rc < 0 && rc != -EINTR)
            return rc;
    }
}

// Why a connection did not come about: a bus that stayed silent says so.
std::string refusalText(int rc, std::chrono::milliseconds timeout)
{
    return rc == -ETIMEDOUT ? withinText(timeout) : errnoText(rc);
}

BusPtr openSystemBus(std::chrono::milliseconds timeout, std::string &why)
{
    sd_bus *raw = nullptr;
    int rc = lib().openSystem(&raw);
    BusPtr bus(raw);
    if (rc >= 0)
        rc = awaitReady(raw, timeout);
    if (rc < 0) {
        why += std::string(why.empty() ? "" : "; ") + "system bus: " + refusalText(rc, timeout);
        return {};
    }
    return bus;
}

BusPtr openPrivateSocket(std::chrono::milliseconds timeout, std::string &why)
{
    sd_bus *raw = nullptr;
    int rc = lib().create(&raw);
    BusPtr bus(raw);
    if (rc >= 0)
        rc = lib().setAddress(raw, (std::string("unix:path=") + kPrivateSocket).c_str());
    if (rc >= 0)
        rc = lib().start(raw);
    if (rc >= 0)
        rc = awaitReady(raw, timeout);
    if (rc < 0) {
        why = std::string(kPrivateSocket) + ": " + refusalText(rc, timeout);
        return {};
    }
    return bus;
}

// JobRemoved(u id, o job, s unit, s result): kept by job path.
int onJobRemoved(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    uint32_t id = 0;
    const char *job = nullptr;
    const char *unit = nullptr;
    const char *result = nullptr;
    if (lib().read(m, "uoss", &id, &job, &unit, &result) < 0 || job == nullptr || result == nullptr)
        return 0;
    try {
        static_cast<std::map<std::string, JobResult> *>(userdata)->insert_or_assign(job, result);
    } catch (...) {
        // Its end is then found by the job having gone.
    }
    return 0;
}

}  // namespace

SystemdManager::SystemdManager(BusPtr bus) : bus_(std::move(bus)), jobEnds_(std::make_unique<JobEnds>()) {}

std::optional<SystemdManager> SystemdManager::connect(Timeout timeout, BusFailure &failure)
{
    if (systemdLibrary() == nullptr) {
        const std::string why = systemdLibraryFailure();
        failure = {"", "libsystemd.so.0 cannot be loaded" + (why.empty() ? std::string() : " (" + why + ")")};
        return std::nullopt;
    }
    // Root talks to systemd directly, as systemctl does: a bus that takes
    // the connection and then never answers cannot stand in the way.
    std::string why;
    const bool root = ::geteuid() == 0;
    BusPtr bus = root ? openPrivateSocket(timeout, why) : BusPtr();
    if (!bus)
        bus = openSystemBus(timeout, why);
    if (!bus) {
        failure = {"", why};
        return std::nullopt;
    }
    SystemdManager manager(std::move(bus));
    manager.callTimeout_ = timeout;
    return manager;
}

bool SystemdManager::broken() const
{
    return lib().isReady(bus_.get()) <= 0;
}

MessagePtr SystemdManager::newManagerCall(const char *method)
{
    sd_bus_message *m = nullptr;
    const int rc = lib().newMethodCall(bus_.get(), &m, kService, kManagerPath, kManagerInterface, method);
    if (rc < 0) {
        failure_ = {"", errnoText(rc)};
        return {};
    }
    return MessagePtr(m);
}

MessagePtr SystemdManager::call(sd_bus_message *request)
{
    BusError error;
    sd_bus_message *reply = nullptr;
    const int rc = lib().call(bus_.get(), request, usec(callTimeout_), error.get(), &reply);
    if (rc < 0) {
        const sd_bus_error *e = error.get();
        if (rc == -ETIMEDOUT)
            failure_ = {e->name != nullptr ? e->name : "", "systemd: " + withinText(callTimeout_)};
        else
            failure_ = {e->name != nullptr ? e->name : "", e->message != nullptr ? e->message : errnoText(rc)};
        return {};
    }
    return MessagePtr(reply);
}

bool SystemdManager::appended(int rc)
{
    if (rc < 0)
        failure_ = {"", errnoText(rc)};
    return rc >= 0;
}

bool SystemdManager::readAs(int rc, const char *what)
{
    if (rc < 0)
        failure_ = {"", std::string("systemd's answer to ") + what + " is not of the kind asked for (" + errnoText(rc) +
                            ")"};
    return rc >= 0;
}

bool SystemdManager::enableUnitFile(const std::string &unit, bool runtime)
{
    MessagePtr request = newManagerCall("EnableUnitFiles");
    const int force = 0;
    return request && appended(lib().append(request.get(), "asbb", 1, unit.c_str(), int(runtime), force)) &&
           call(request.get()) != nullptr;
}

bool SystemdManager::disableUnitFile(const std::string &unit, bool runtime)
{
    MessagePtr request = newManagerCall("DisableUnitFiles");
    return request && appended(lib().append(request.get(), "asb", 1, unit.c_str(), int(runtime))) &&
           call(request.get()) != nullptr;
}

bool SystemdManager::reload()
{
    MessagePtr request = newManagerCall("Reload");
    return request && call(request.get()) != nullptr;
}

bool SystemdManager::watchJobs()
{
    if (jobWatch_)
        return true;
    sd_bus_slot *slot = nullptr;
    const int rc = lib().matchSignal(bus_.get(), &slot, kService, kManagerPath, kManagerInterface, "JobRemoved",
                                     onJobRemoved, &jobEnds_->byPath);
    if (!appended(rc))
        return false;
    jobWatch_.reset(slot);
    return true;
}

std::optional<std::string> SystemdManager::queueJob(const char *method, const std::string &unit)
{
    if (!watchJobs())
        return std::nullopt;
    MessagePtr request = newManagerCall(method);
    if (!request || !appended(lib().append(request.get(), "ss", unit.c_str(), "replace")))
        return std::nullopt;
    MessagePtr reply = call(request.get());
    const char *job = nullptr;
    if (!reply || !readAs(lib().read(reply.get(), "o", &job), method) || job == nullptr)
        return std::nullopt;
    return std::string(job);
}

std::optional<std::string> SystemdManager::startUnit(const std::string &unit)
{
    return queueJob("StartUnit", unit);
}

std::optional<std::string> SystemdManager::stopUnit(const std::string &unit)
{
    return queueJob("StopUnit", unit);
}

bool SystemdManager::dispatch()
{
    for (;;) {
        const int rc = lib().process(bus_.get(), nullptr);
        if (rc == 0)
            return true;
        if (rc < 0) {
            failure_ = {"", "systemd: " + errnoText(rc)};
            return false;
        }
    }
}

std::optional<bool> SystemdManager::jobExists(const std::string &path)
{
    MessagePtr reply = getProperty(path, kJobInterface, "State");
    if (reply)
        return true;
    if (failure_.name == "org.freedesktop.DBus.Error.UnknownObject" ||
        failure_.name == "org.freedesktop.DBus.Error.UnknownMethod" ||
        failure_.name == "org.freedesktop.systemd1.NoSuchJob")
        return false;
    return std::nullopt;
}

std::optional<JobResult> SystemdManager::waitForJob(const std::string &path, Timeout timeout)
{
    const Deadline deadline(timeout);
    Deadline nextCheck(kJobCheck);
    for (;;) {
        if (!dispatch())
            return std::nullopt;
        if (auto it = jobEnds_->byPath.find(path); it != jobEnds_->byPath.end())
            return it->second;
        if (nextCheck.passed()) {
            std::optional<bool> exists = jobExists(path);
            if (!exists)
                return std::nullopt;
            if (!*exists) {
                // The signal may have come with the answer to the question.
                if (!dispatch())
                    return std::nullopt;
                auto it = jobEnds_->byPath.find(path);
                return it != jobEnds_->byPath.end() ? it->second : JobResult("ended");
            }
            nextCheck = Deadline(kJobCheck);
        }
        if (deadline.passed())
            return JobResult();
        const auto wait = std::min(deadline.left(), nextCheck.left());
        const int rc = lib().wait(bus_.get(), static_cast<uint64_t>(
                                                  std::chrono::duration_cast<std::chrono::microseconds>(wait).count()));
        if (rc < 0 && rc != -EINTR) {
            failure_ = {"", "systemd: " + errnoText(rc)};
            return std::nullopt;
        }
    }
}

std::optional<std::string> SystemdManager::unitFileState(const std::string &unit)
{
    MessagePtr request = newManagerCall("GetUnitFileState");
    if (!request || !appended(lib().append(request.get(), "s", unit.c_str())))
        return std::nullopt;
    MessagePtr reply = call(request.get());
    const char *state = nullptr;
    if (!reply || !readAs(lib().read(reply.get(), "s", &state), "GetUnitFileState") || state == nullptr)
        return std::nullopt;
    return std::string(state);
}

MessagePtr SystemdManager::getProperty(const std::string &path, const char *interface, const char *name)
{
    sd_bus_message *m = nullptr;
    if (!appended(lib().newMethodCall(bus_.get(), &m, kService, path.c_str(), kPropertiesInterface, "Get")))
        return {};
    MessagePtr request(m);
    if (!appended(lib().append(m, "ss", interface, name)))
        return {};
    return call(m);
}

std::optional<std::string> SystemdManager::textProperty(const std::string &path, const char *interface,
                                                        const char *name)
{
    MessagePtr reply = getProperty(path, interface, name);
    const char *value = nullptr;
    if (!reply || !readAs(lib().read(reply.get(), "v", "s", &value), name) || value == nullptr)
        return std::nullopt;
    return std::string(value);
}

std::optional<bool> SystemdManager::unitFlag(const std::string &path, const char *name)
{
    MessagePtr reply = getProperty(path, kUnitInterface, name);
    int value = 0;
    if (!reply || !readAs(lib().read(reply.get(), "v", "b", &value), name))
        return std::nullopt;
    return value != 0;
}

std::optional<uint64_t> SystemdManager::timeProperty(const std::string &path, const char *interface,
                                                     const char *name)
{
    MessagePtr reply = getProperty(path, interface, name);
    uint64_t value = 0;
    if (!reply || !readAs(lib().read(reply.get(), "v", "t", &value), name))
        return std::nullopt;
    return value;
}

std::optional<std::string> SystemdManager::queuedJobType(const std::string &path)
{
    MessagePtr reply = getProperty(path, kUnitInterface, "Job");
    uint32_t id = 0;
    const char *jobPath = nullptr;
    if (!reply || !readAs(lib().read(reply.get(), "v", "(uo)", &id, &jobPath), "Job") || jobPath == nullptr)
        return std::nullopt;
    if (id == 0)
        return std::string();
    MessagePtr jobReply = getProperty(jobPath, kJobInterface, "JobType");
    // A job that ended between the two reads is no longer queued.
    if (!jobReply)
        return std::string();
    const char *type = nullptr;
    if (!readAs(lib().read(jobReply.get(), "v", "s", &type), "JobType") || type == nullptr)
        return std::nullopt;
    return std::string(type);
}

std::optional<std::string> SystemdManager::unitPath(const std::string &unit)
{
    MessagePtr request = newManagerCall("LoadUnit");
    if (!request || !appended(lib().append(request.get(), "s", unit.c_str())))
        return std::nullopt;
    MessagePtr reply = call(request.get());
    const char *path = nullptr;
    if (!reply || !readAs(lib().read(reply.get(), "o", &path), "LoadUnit") || path == nullptr)
        return std::nullopt;
    return std::string(path);
}

std::optional<UnitStatus> SystemdManager::unitStatus(const std::string &unit)
{
    std::optional<std::string> path = unitPath(unit);
    if (!path)
        return std::nullopt;
    std::optional<std::string> load = textProperty(*path, kUnitInterface, "LoadState");
    std::optional<std::string> active = textProperty(*path, kUnitInterface, "ActiveState");
    std::optional<std::string> sub = textProperty(*path, kUnitInterface, "SubState");
    std::optional<std::string> job = queuedJobType(*path);
    // AssertResult reads false until the asserts have been checked once.
    std::optional<bool> assertPassed = unitFlag(*path, "AssertResult");
    std::optional<uint64_t> assertChecked = timeProperty(*path, kUnitInterface, "AssertTimestampMonotonic");
    if (!load || !active || !sub || !job || !assertPassed || !assertChecked)
        return std::nullopt;
    UnitStatus status{*load, *active, *sub, *job, !*assertPassed && *assertChecked != 0, ""};
    // A unit masked or removed while it ran has one too; one never loaded
    // has none.
    if (status.loadState != "stub")
        status.result = textProperty(*path, kServiceInterface, "Result").value_or("");
    return status;
}

std::optional<std::string> SystemdManager::invocationId(const std::string &unit)
{
    std::optional<std::string> path = unitPath(unit);
    if (!path)
        return std::nullopt;
    MessagePtr reply = getProperty(*path, kUnitInterface, "InvocationID");
    const void *bytes = nullptr;
    size_t size = 0;
    if (!reply || !readAs(lib().enterContainer(reply.get(), 'v', "ay"), "InvocationID") ||
        !readAs(lib().readArray(reply.get(), 'y', &bytes, &size), "InvocationID"))
        return std::nullopt;
    return hexOf(bytes, size);
}

std::optional<uint64_t> SystemdManager::stopTimeout(const std::string &unit)
{
    std::optional<std::string> path = unitPath(unit);
    if (!path)
        return std::nullopt;
    return timeProperty(*path, kServiceInterface, "TimeoutStopUSec");
}

std::optional<bool> SystemdManager::conditionFailed(const std::string &unit)
{
    std::optional<std::string> path = unitPath(unit);
    if (!path)
        return std::nullopt;
    // ConditionResult reads false until the conditions have been checked
    // once.
    std::optional<bool> passed = unitFlag(*path, "ConditionResult");
    std::optional<uint64_t> checked = timeProperty(*path, kUnitInterface, "ConditionTimestampMonotonic");
    if (!passed || !checked)
        return std::nullopt;
    return !*passed && *checked != 0;
}

std::optional<std::string> SystemdManager::loadedFileState(const std::string &unit)
{
    std::optional<std::string> path = unitPath(unit);
    if (!path)
        return std::nullopt;
    return textProperty(*path, kUnitInterface, "UnitFileState");
}

std::optional<bool> SystemdManager::needsReload(const std::string &unit)
{
    std::optional<std::string> path = unitPath(unit);
    if (!path)
        return std::nullopt;
    return unitFlag(*path, "NeedDaemonReload");
}

std::optional<std::vector<std::string>> SystemdManager::unitFiles(const std::string &unit)
{
    std::optional<std::string> path = unitPath(unit);
    if (!path)
        return std::nullopt;
    std::optional<std::string> fragment = textProperty(*path, kUnitInterface, "FragmentPath");
    if (!fragment)
        return std::nullopt;
    MessagePtr reply = getProperty(*path, kUnitInterface, "DropInPaths");
    if (!reply || !readAs(lib().enterContainer(reply.get(), 'v', "as"), "DropInPaths") ||
        !readAs(lib().enterContainer(reply.get(), 'a', "s"), "DropInPaths"))
        return std::nullopt;
    std::vector<std::string> files;
    if (!fragment->empty())
        files.push_back(*fragment);
    for (;;) {
        const char *file = nullptr;
        const int rc = lib().read(reply.get(), "s", &file);
        if (!readAs(rc, "DropInPaths"))
            return std::nullopt;
        if (rc == 0 || file == nullptr)
            return files;
        files.emplace_back(file);
    }
}

std::optional<uint64_t> SystemdManager::unitsLoadedAt()
{
    return timeProperty(kManagerPath, kManagerInterface, "UnitsLoadTimestamp");
}

std::optional<UnitTimes> SystemdManager::unitTimes(const std::string &unit)
{
    std::optional<std::string> path = unitPath(unit);
    if (!path)
        return std::nullopt;
    std::optional<uint64_t> inactiveExit = timeProperty(*path, kUnitInterface, "InactiveExitTimestampMonotonic");
    std::optional<uint64_t> activeEnter = timeProperty(*path, kUnitInterface, "ActiveEnterTimestampMonotonic");
    std::optional<uint64_t> inactiveEnter = timeProperty(*path, kUnitInterface, "InactiveEnterTimestampMonotonic");
    if (!inactiveExit || !activeEnter || !inactiveEnter)
        return std::nullopt;
    return UnitTimes{*inactiveExit, *activeEnter, *inactiveEnter};
}

}  // namespace smf
