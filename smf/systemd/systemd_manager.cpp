#include "systemd_manager.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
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
const char *const kPropertiesInterface = "org.freedesktop.DBus.Properties";
// systemd's own socket, which reaches the manager without a bus daemon in between.
const char *const kPrivateSocket = "/run/systemd/private";
// While a job runs, whether it still exists is asked this often: its end
// may have come while no connection watched it.
const auto kJobCheck = 1000ms;

// Dereferences without a null check, so nothing may call it before connect() has found
// systemdLibrary() to be non-null.
const SystemdLibrary &lib()
{
    return *systemdLibrary();
}

// rc is a negative errno, as sd-bus returns it.
std::string errnoText(int rc)
{
    return std::strerror(-rc);
}

// sd-bus counts in microseconds: 1500 ms becomes 1500000. A zero does not mean "at once" to
// sd_bus_call, which then takes its default timeout.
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
        static_cast<std::map<std::string, std::string> *>(userdata)->insert_or_assign(job, result);
    } catch (...) {
        // Its end is then found by the job having gone.
    }
    return 0;
}

}  // namespace

// The job ends live on the heap because watchJobs() gives sd-bus the address of the map in them:
// that address has to hold when the manager itself is moved, as it is on its way out of connect().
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

// A manager starts out with a ready connection, so "not ready" here means that it was lost, just
// as an error does.
bool SystemdManager::broken() const
{
    return lib().isReady(bus_.get()) <= 0;
}

// Null when the message cannot be created, with failure_ set; callers test the pointer before
// appending arguments.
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

// Sends the request and blocks until the reply, an error or callTimeout_. The request stays the
// caller's; the reply belongs to the returned pointer. Signals that arrive meanwhile are queued by
// sd-bus until the next dispatch().
MessagePtr SystemdManager::call(sd_bus_message *request)
{
    BusError error;
    sd_bus_message *reply = nullptr;
    const int rc = lib().call(bus_.get(), request, usec(callTimeout_), error.get(), &reply);
    if (rc < 0) {
        // The error's strings are freed with the BusError at the end of this method, so failure_
        // takes copies. The D-Bus name is kept where there is one, because codeOf() and
        // jobExists() decide by it.
        const sd_bus_error *e = error.get();
        if (rc == -ETIMEDOUT)
            failure_ = {e->name != nullptr ? e->name : "", "systemd: " + withinText(callTimeout_)};
        else
            failure_ = {e->name != nullptr ? e->name : "", e->message != nullptr ? e->message : errnoText(rc)};
        return {};
    }
    return MessagePtr(reply);
}

// Notes a negative result and passes success through. It serves not just appends but also new
// messages, matches and reads. Zero counts as success, so a read that may find nothing needs its
// own null check.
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

std::optional<bool> SystemdManager::enableUnitFile(const std::string &unit, bool runtime)
{
    MessagePtr request = newManagerCall("EnableUnitFiles");
    const int force = 0;
    if (!request || !appended(lib().append(request.get(), "asbb", 1, unit.c_str(), int(runtime), force)))
        return std::nullopt;
    MessagePtr reply = call(request.get());
    int installable = 0;
    if (!reply || !readAs(lib().read(reply.get(), "b", &installable), "EnableUnitFiles"))
        return std::nullopt;
    return installable != 0;
}

// Removes one kind of link per call, the runtime or the lasting one; to end both,
// disableInstance() calls it twice.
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

// Registers for JobRemoved once per manager; later calls find the slot and return. The slot has to
// be kept, since releasing it ends the match.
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

// Handles what has arrived, without blocking, until sd-bus reports nothing more to do. JobRemoved
// handlers run in here and nowhere else while a job is awaited.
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

// True when the job answers, false when systemd says that there is no such object, and nothing
// when the question itself failed. The value of State does not matter and is not read.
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

std::optional<JobWait> SystemdManager::waitForJob(const std::string &path, Timeout timeout)
{
    const Deadline deadline(timeout);
    Deadline nextCheck(kJobCheck);
    const auto ended = [this, &path]() -> std::optional<JobWait> {
        if (auto it = jobEnds_->byPath.find(path); it != jobEnds_->byPath.end())
            return JobWait{JobWait::Ended, it->second};
        return std::nullopt;
    };
    for (;;) {
        if (!dispatch())
            return std::nullopt;
        if (std::optional<JobWait> seen = ended())
            return seen;
        if (nextCheck.passed()) {
            std::optional<bool> exists = jobExists(path);
            if (!exists)
                return std::nullopt;
            if (!*exists) {
                // The signal may have come with the answer to the question.
                if (!dispatch())
                    return std::nullopt;
                return ended().value_or(JobWait{JobWait::Unseen, ""});
            }
            nextCheck = Deadline(kJobCheck);
        }
        if (deadline.passed())
            return JobWait{};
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

// Asks for one property through the standard Get method. The reply holds the value inside a
// variant, which is why callers read it with "v" and then the type; a value of another type makes
// their read fail.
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

std::optional<std::string> SystemdManager::jobType(const char *path)
{
    MessagePtr reply = getProperty(path, kJobInterface, "JobType");
    // A job that ended between the two reads is no longer queued.
    if (!reply)
        return std::string();
    const char *type = nullptr;
    if (!readAs(lib().read(reply.get(), "v", "s", &type), "JobType") || type == nullptr)
        return std::nullopt;
    return std::string(type);
}

namespace {

// What a GetAll holds of the properties a look reads, before it is told
// which are there.
struct PropertyValues {
    std::optional<std::string> load, active, sub, result, loadedFileState;
    std::optional<MethodRun> startMethod, stopMethod;
    std::optional<bool> assertPassed, conditionPassed, needsReload;
    std::optional<uint64_t> assertChecked, conditionChecked, inactiveExit, activeEnter, inactiveEnter, stopTimeout;
    std::optional<uint32_t> jobId;
    std::string jobPath;
};

const struct {
    const char *name;
    std::optional<std::string> PropertyValues::*value;
} kTexts[] = {{"LoadState", &PropertyValues::load},   {"ActiveState", &PropertyValues::active},
              {"SubState", &PropertyValues::sub},     {"Result", &PropertyValues::result},
              {"UnitFileState", &PropertyValues::loadedFileState}};

const struct {
    const char *name;
    std::optional<bool> PropertyValues::*value;
} kFlags[] = {{"AssertResult", &PropertyValues::assertPassed},
              {"ConditionResult", &PropertyValues::conditionPassed},
              {"NeedDaemonReload", &PropertyValues::needsReload}};

const struct {
    const char *name;
    std::optional<uint64_t> PropertyValues::*value;
} kTimes[] = {{"AssertTimestampMonotonic", &PropertyValues::assertChecked},
              {"ConditionTimestampMonotonic", &PropertyValues::conditionChecked},
              {"InactiveExitTimestampMonotonic", &PropertyValues::inactiveExit},
              {"ActiveEnterTimestampMonotonic", &PropertyValues::activeEnter},
              {"InactiveEnterTimestampMonotonic", &PropertyValues::inactiveEnter},
              {"TimeoutStopUSec", &PropertyValues::stopTimeout}};

// The D-Bus object path of unit, as systemd names it: every byte but a
// letter or digit as "_" and two hex digits.
std::string unitObjectPath(const std::string &unit)
{
    std::string path = "/org/freedesktop/systemd1/unit/";
    for (const unsigned char c : unit) {
        if (std::isalnum(c) != 0 && c < 0x80)
            path += static_cast<char>(c);
        else
            path += "_" + hexOf(&c, 1);
    }
    return path;
}

// A method's commands, as systemd lists them (path, argv, whether failures
// count, start and exit times, PID, how and with what it ended): the last
// one that ran, if any did.  rc of the first read that failed, else 0.
int readMethodRun(sd_bus_message *m, std::optional<MethodRun> &run)
{
    const char *const kCommand = "sasbttttuii";
    int rc = lib().enterContainer(m, 'v', "a(sasbttttuii)");
    if (rc >= 0)
        rc = lib().enterContainer(m, 'a', "(sasbttttuii)");
    while (rc >= 0) {
        rc = lib().enterContainer(m, 'r', kCommand);
        if (rc <= 0)
            break;
        const char *path = nullptr;
        int ignoreFailure = 0;
        uint64_t started = 0, startedMonotonic = 0, exited = 0, exitedMonotonic = 0;
        uint32_t pid = 0;
        int32_t code = 0, status = 0;
        rc = lib().read(m, "s", &path);
        if (rc >= 0)
            rc = lib().skip(m, "as");
        if (rc >= 0)
            rc = lib().read(m, "bttttuii", &ignoreFailure, &started, &startedMonotonic, &exited, &exitedMonotonic,
                            &pid, &code, &status);
        if (rc >= 0)
            rc = lib().exitContainer(m);
        if (rc >= 0 && pid != 0)
            run = MethodRun{pid, started};
    }
    if (rc >= 0)
        rc = lib().exitContainer(m);
    if (rc >= 0)
        rc = lib().exitContainer(m);
    return std::min(rc, 0);
}

// One entry of the a{sv}: a property a look reads is read as its kind, any
// other passed over.  rc of the first read that failed, else 0.
int readEntry(sd_bus_message *m, const char *name, PropertyValues &v)
{
    for (const auto &t : kTexts)
        if (std::strcmp(name, t.name) == 0) {
            const char *text = nullptr;
            const int rc = lib().read(m, "v", "s", &text);
            (v.*t.value) = text != nullptr ? text : "";
            return std::min(rc, 0);
        }
    for (const auto &f : kFlags)
        if (std::strcmp(name, f.name) == 0) {
            int flag = 0;
            const int rc = lib().read(m, "v", "b", &flag);
            (v.*f.value) = flag != 0;
            return std::min(rc, 0);
        }
    for (const auto &t : kTimes)
        if (std::strcmp(name, t.name) == 0) {
            uint64_t time = 0;
            const int rc = lib().read(m, "v", "t", &time);
            (v.*t.value) = time;
            return std::min(rc, 0);
        }
    if (std::strcmp(name, "Job") == 0) {
        uint32_t id = 0;
        const char *path = nullptr;
        const int rc = lib().read(m, "v", "(uo)", &id, &path);
        v.jobId = id;
        v.jobPath = path != nullptr ? path : "";
        return std::min(rc, 0);
    }
    if (std::strcmp(name, "ExecStart") == 0)
        return readMethodRun(m, v.startMethod);
    if (std::strcmp(name, "ExecStop") == 0)
        return readMethodRun(m, v.stopMethod);
    return std::min(lib().skip(m, "v"), 0);
}

}  // namespace

bool SystemdManager::readProperties(sd_bus_message *reply, UnitProperties &properties)
{
    PropertyValues v;
    if (!readAs(lib().enterContainer(reply, 'a', "{sv}"), "GetAll"))
        return false;
    for (;;) {
        int rc = lib().enterContainer(reply, 'e', "sv");
        if (rc == 0)
            break;
        const char *name = nullptr;
        if (rc > 0)
            rc = lib().read(reply, "s", &name);
        if (rc >= 0 && name != nullptr)
            rc = readEntry(reply, name, v);
        if (!readAs(rc, name != nullptr ? name : "GetAll") || !readAs(lib().exitContainer(reply), "GetAll"))
            return false;
    }
    if (!readAs(lib().exitContainer(reply), "GetAll"))
        return false;
    if (!v.load || !v.active || !v.sub || !v.jobId || !v.assertPassed || !v.assertChecked) {
        failure_ = {"", "systemd's answer to GetAll lacks the unit's state"};
        return false;
    }
    UnitStatus &status = properties.status;
    // AssertResult reads false until the asserts have been checked once; a
    // unit never loaded has no result.
    status = {*v.load, *v.active, *v.sub, "", !*v.assertPassed && *v.assertChecked != 0,
              *v.load != "stub" ? v.result.value_or("") : ""};
    if (v.inactiveExit && v.activeEnter && v.inactiveEnter)
        properties.times = UnitTimes{*v.inactiveExit, *v.activeEnter, *v.inactiveEnter};
    properties.stopTimeout = v.stopTimeout;
    properties.startMethod = v.startMethod;
    properties.stopMethod = v.stopMethod;
    // ConditionResult reads false until the conditions have been checked once.
    properties.conditionFailed = v.conditionPassed && v.conditionChecked && !*v.conditionPassed && *v.conditionChecked != 0;
    properties.loadedFileState = v.loadedFileState;
    properties.needsReload = v.needsReload;
    if (*v.jobId != 0) {
        std::optional<std::string> type = jobType(v.jobPath.c_str());
        if (!type)
            return false;
        status.jobType = *type;
    }
    return true;
}

std::optional<UnitProperties> SystemdManager::unitProperties(const std::string &unit)
{
    sd_bus_message *m = nullptr;
    const std::string path = unitObjectPath(unit);
    if (!appended(lib().newMethodCall(bus_.get(), &m, kService, path.c_str(), kPropertiesInterface, "GetAll")))
        return std::nullopt;
    MessagePtr request(m);
    // Every interface's: the unit's and the service's.
    if (!appended(lib().append(m, "s", "")))
        return std::nullopt;
    MessagePtr reply = call(m);
    UnitProperties properties;
    if (!reply || !readProperties(reply.get(), properties))
        return std::nullopt;
    return properties;
}

std::optional<std::vector<std::string>> SystemdManager::unitFiles(const std::string &unit)
{
    const std::string path = unitObjectPath(unit);
    MessagePtr reply = getProperty(path, kUnitInterface, "FragmentPath");
    const char *fragment = nullptr;
    if (!reply || !readAs(lib().read(reply.get(), "v", "s", &fragment), "FragmentPath"))
        return std::nullopt;
    std::vector<std::string> files;
    if (fragment != nullptr && *fragment != '\0')
        files.emplace_back(fragment);
    reply = getProperty(path, kUnitInterface, "DropInPaths");
    if (!reply || !readAs(lib().enterContainer(reply.get(), 'v', "as"), "DropInPaths") ||
        !readAs(lib().enterContainer(reply.get(), 'a', "s"), "DropInPaths"))
        return std::nullopt;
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
    MessagePtr reply = getProperty(kManagerPath, kManagerInterface, "UnitsLoadTimestamp");
    uint64_t time = 0;
    if (!reply || !readAs(lib().read(reply.get(), "v", "t", &time), "UnitsLoadTimestamp"))
        return std::nullopt;
    return time;
}

}  // namespace smf
