/*
 * Sends method calls to systemd over D-Bus through the sd-bus functions that sdBusLibrary()
 * supplies, and waits for each reply. A request is built by newManagerCall or getProperty, filled
 * with arguments, and sent by call, where an empty MessagePtr stands for failure at any step.
 * connect has to come first: it is where the library pointer is tested for null, and the other
 * methods use it without asking again. Text read from a reply belongs to that reply, so it is
 * copied into a std::string before being returned.
 */
#include "systemd_manager.h"

#include <unistd.h>

#include <cstdint>

namespace smf {
namespace {

const char *const kService = "org.freedesktop.systemd1";
const char *const kManagerPath = "/org/freedesktop/systemd1";
const char *const kManagerInterface = "org.freedesktop.systemd1.Manager";
const char *const kUnitInterface = "org.freedesktop.systemd1.Unit";
const char *const kJobInterface = "org.freedesktop.systemd1.Job";
const char *const kPropertiesInterface = "org.freedesktop.DBus.Properties";
const char *const kPrivateAddress = "unix:path=/run/systemd/private";
// Unit file changes and job queueing are quick; a manager that has not
// answered by then is treated as unreachable.
const uint64_t kCallTimeoutUsec = 10'000'000;

BusPtr openSystemBus(const SdBusLibrary &lib)
{
    sd_bus *bus = nullptr;
    if (lib.openSystem(&bus) < 0)
        return {};
    return BusPtr(bus);
}

// Talks to systemd directly, with no bus daemon in between, so it can work when the system bus is
// down.
BusPtr openPrivateSocket(const SdBusLibrary &lib)
{
    sd_bus *raw = nullptr;
    if (lib.create(&raw) < 0)
        return {};
    // Owned from here on, so that the early return below releases the bus. The address has to be
    // set before start, which opens the connection to it.
    BusPtr bus(raw);
    if (lib.setAddress(raw, kPrivateAddress) < 0 || lib.start(raw) < 0)
        return {};
    return bus;
}

}  // namespace

std::optional<SystemdManager> SystemdManager::connect()
{
    const SdBusLibrary *lib = sdBusLibrary();
    if (lib == nullptr)
        return std::nullopt;
    BusPtr bus = openSystemBus(*lib);
    // The private socket is open to root only, so other users get no second attempt.
    if (!bus && ::geteuid() == 0)
        bus = openPrivateSocket(*lib);
    if (!bus)
        return std::nullopt;
    return SystemdManager(std::move(bus));
}

MessagePtr SystemdManager::newManagerCall(const char *method)
{
    sd_bus_message *m = nullptr;
    if (sdBusLibrary()->newMethodCall(bus_.get(), &m, kService, kManagerPath, kManagerInterface, method) < 0)
        return {};
    return MessagePtr(m);
}

// Blocks for up to ten seconds. An error reply and a timeout both come back as an empty pointer,
// and the error's details go when error leaves scope. After a timeout systemd may still carry out
// the request.
MessagePtr SystemdManager::call(sd_bus_message *request)
{
    BusError error;
    sd_bus_message *reply = nullptr;
    if (sdBusLibrary()->call(bus_.get(), request, kCallTimeoutUsec, error.get(), &reply) < 0)
        return {};
    return MessagePtr(reply);
}

bool SystemdManager::enableUnitFile(const std::string &unit, bool runtime)
{
    MessagePtr request = newManagerCall("EnableUnitFiles");
    // Without force, systemd refuses to replace a conflicting symlink instead of overwriting it.
    const int force = 0;
    // In "asbb" the array of strings is passed as its length, 1, and then its elements. sd-bus
    // reads each "b" as an int, hence int(runtime).
    return request && sdBusLibrary()->append(request.get(), "asbb", 1, unit.c_str(), int(runtime), force) >= 0 &&
           call(request.get()) != nullptr;
}

bool SystemdManager::disableUnitFile(const std::string &unit, bool runtime)
{
    MessagePtr request = newManagerCall("DisableUnitFiles");
    return request && sdBusLibrary()->append(request.get(), "asb", 1, unit.c_str(), int(runtime)) >= 0 &&
           call(request.get()) != nullptr;
}

bool SystemdManager::reload()
{
    MessagePtr request = newManagerCall("Reload");
    return request && call(request.get()) != nullptr;
}

// True means that systemd accepted the job, not that the unit has started or stopped. The job's
// path in the reply is not read. With "replace", a conflicting job already queued for the unit
// gives way to this one.
bool SystemdManager::queueJob(const char *method, const std::string &unit)
{
    MessagePtr request = newManagerCall(method);
    return request && sdBusLibrary()->append(request.get(), "ss", unit.c_str(), "replace") >= 0 &&
           call(request.get()) != nullptr;
}

bool SystemdManager::startUnit(const std::string &unit)
{
    return queueJob("StartUnit", unit);
}

bool SystemdManager::stopUnit(const std::string &unit)
{
    return queueJob("StopUnit", unit);
}

std::optional<std::string> SystemdManager::unitFileState(const std::string &unit)
{
    MessagePtr request = newManagerCall("GetUnitFileState");
    if (!request || sdBusLibrary()->append(request.get(), "s", unit.c_str()) < 0)
        return std::nullopt;
    MessagePtr reply = call(request.get());
    const char *state = nullptr;
    if (!reply || sdBusLibrary()->read(reply.get(), "s", &state) < 0 || state == nullptr)
        return std::nullopt;
    return std::string(state);
}

// Goes to the object at path, a unit or a job, and so cannot use newManagerCall, which is tied to
// the manager's path. The value arrives wrapped in a variant, which callers read with "v" and the
// type they expect.
MessagePtr SystemdManager::getProperty(const std::string &path, const char *interface, const char *name)
{
    sd_bus_message *m = nullptr;
    if (sdBusLibrary()->newMethodCall(bus_.get(), &m, kService, path.c_str(), kPropertiesInterface, "Get") < 0)
        return {};
    MessagePtr request(m);
    if (sdBusLibrary()->append(m, "ss", interface, name) < 0)
        return {};
    return call(m);
}

std::optional<std::string> SystemdManager::unitProperty(const std::string &path, const char *name)
{
    MessagePtr reply = getProperty(path, kUnitInterface, name);
    const char *value = nullptr;
    // A property of another type than string makes the read fail and gives nullopt.
    if (!reply || sdBusLibrary()->read(reply.get(), "v", "s", &value) < 0 || value == nullptr)
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> SystemdManager::queuedJobType(const std::string &path)
{
    // The Job property is a pair of job number and object path. Number 0 means that no job is
    // queued, and the path is then no job to ask about.
    MessagePtr reply = getProperty(path, kUnitInterface, "Job");
    uint32_t id = 0;
    const char *jobPath = nullptr;
    if (!reply || sdBusLibrary()->read(reply.get(), "v", "(uo)", &id, &jobPath) < 0 || jobPath == nullptr)
        return std::nullopt;
    if (id == 0)
        return std::string();
    MessagePtr jobReply = getProperty(jobPath, kJobInterface, "JobType");
    // A job that ended between the two reads is no longer queued.
    if (!jobReply)
        return std::string();
    const char *type = nullptr;
    if (sdBusLibrary()->read(jobReply.get(), "v", "s", &type) < 0 || type == nullptr)
        return std::nullopt;
    return std::string(type);
}

std::optional<UnitStatus> SystemdManager::unitStatus(const std::string &unit)
{
    // LoadUnit, unlike GetUnit, also answers for a unit that is not in memory, by loading it. A
    // unit without a file still gets a path, and its LoadState tells that it was not found.
    MessagePtr request = newManagerCall("LoadUnit");
    if (!request || sdBusLibrary()->append(request.get(), "s", unit.c_str()) < 0)
        return std::nullopt;
    MessagePtr reply = call(request.get());
    const char *path = nullptr;
    if (!reply || sdBusLibrary()->read(reply.get(), "o", &path) < 0 || path == nullptr)
        return std::nullopt;
    const std::string unitPath(path);
    // Separate calls, so the unit may change state between them. With LoadUnit and the job's type
    // that makes up to five calls of ten seconds each, 50 seconds at worst.
    std::optional<std::string> load = unitProperty(unitPath, "LoadState");
    std::optional<std::string> active = unitProperty(unitPath, "ActiveState");
    std::optional<std::string> job = queuedJobType(unitPath);
    if (!load || !active || !job)
        return std::nullopt;
    return UnitStatus{*load, *active, *job};
}

}  // namespace smf
