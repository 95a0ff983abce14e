#include "systemd_manager.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace smf {
namespace {

const char *const kService = "org.freedesktop.systemd1";
const char *const kManagerPath = "/org/freedesktop/systemd1";
const char *const kManagerInterface = "org.freedesktop.systemd1.Manager";
const char *const kUnitInterface = "org.freedesktop.systemd1.Unit";
const char *const kJobInterface = "org.freedesktop.systemd1.Job";
const char *const kServiceInterface = "org.freedesktop.systemd1.Service";
const char *const kPropertiesInterface = "org.freedesktop.DBus.Properties";
const char *const kPrivateAddress = "unix:path=/run/systemd/private";
// Unit file changes and job queueing are quick; a manager that has not
// answered by then is treated as unreachable.
const uint64_t kCallTimeoutUsec = 10'000'000;

// rc is a negative errno, as sd-bus returns it.
std::string errnoText(int rc)
{
    return std::strerror(-rc);
}

BusPtr openSystemBus(const SdBusLibrary &lib, std::string &why)
{
    sd_bus *bus = nullptr;
    const int rc = lib.openSystem(&bus);
    if (rc < 0) {
        why = "system bus: " + errnoText(rc);
        return {};
    }
    return BusPtr(bus);
}

BusPtr openPrivateSocket(const SdBusLibrary &lib, std::string &why)
{
    sd_bus *raw = nullptr;
    int rc = lib.create(&raw);
    if (rc < 0) {
        why += "; private socket: " + errnoText(rc);
        return {};
    }
    BusPtr bus(raw);
    rc = lib.setAddress(raw, kPrivateAddress);
    if (rc >= 0)
        rc = lib.start(raw);
    if (rc < 0) {
        why += std::string("; ") + (kPrivateAddress + std::strlen("unix:path=")) + ": " + errnoText(rc);
        return {};
    }
    return bus;
}

}  // namespace

std::optional<SystemdManager> SystemdManager::connect(BusFailure &failure)
{
    const SdBusLibrary *lib = sdBusLibrary();
    if (lib == nullptr) {
        failure = {"", "libsystemd.so.0 cannot be loaded"};
        return std::nullopt;
    }
    std::string why;
    BusPtr bus = openSystemBus(*lib, why);
    if (!bus && ::geteuid() == 0)
        bus = openPrivateSocket(*lib, why);
    if (!bus) {
        failure = {"", why};
        return std::nullopt;
    }
    return SystemdManager(std::move(bus));
}

MessagePtr SystemdManager::newManagerCall(const char *method)
{
    sd_bus_message *m = nullptr;
    const int rc = sdBusLibrary()->newMethodCall(bus_.get(), &m, kService, kManagerPath, kManagerInterface, method);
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
    const int rc = sdBusLibrary()->call(bus_.get(), request, kCallTimeoutUsec, error.get(), &reply);
    if (rc < 0) {
        const sd_bus_error *e = error.get();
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

bool SystemdManager::enableUnitFile(const std::string &unit, bool runtime)
{
    MessagePtr request = newManagerCall("EnableUnitFiles");
    const int force = 0;
    return request && appended(sdBusLibrary()->append(request.get(), "asbb", 1, unit.c_str(), int(runtime), force)) &&
           call(request.get()) != nullptr;
}

bool SystemdManager::disableUnitFile(const std::string &unit, bool runtime)
{
    MessagePtr request = newManagerCall("DisableUnitFiles");
    return request && appended(sdBusLibrary()->append(request.get(), "asb", 1, unit.c_str(), int(runtime))) &&
           call(request.get()) != nullptr;
}

bool SystemdManager::reload()
{
    MessagePtr request = newManagerCall("Reload");
    return request && call(request.get()) != nullptr;
}

bool SystemdManager::queueJob(const char *method, const std::string &unit)
{
    MessagePtr request = newManagerCall(method);
    return request && appended(sdBusLibrary()->append(request.get(), "ss", unit.c_str(), "replace")) &&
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
    if (!request || !appended(sdBusLibrary()->append(request.get(), "s", unit.c_str())))
        return std::nullopt;
    MessagePtr reply = call(request.get());
    const char *state = nullptr;
    if (!reply || sdBusLibrary()->read(reply.get(), "s", &state) < 0 || state == nullptr)
        return std::nullopt;
    return std::string(state);
}

MessagePtr SystemdManager::getProperty(const std::string &path, const char *interface, const char *name)
{
    sd_bus_message *m = nullptr;
    if (!appended(sdBusLibrary()->newMethodCall(bus_.get(), &m, kService, path.c_str(), kPropertiesInterface, "Get")))
        return {};
    MessagePtr request(m);
    if (!appended(sdBusLibrary()->append(m, "ss", interface, name)))
        return {};
    return call(m);
}

std::optional<std::string> SystemdManager::textProperty(const std::string &path, const char *interface,
                                                        const char *name)
{
    MessagePtr reply = getProperty(path, interface, name);
    const char *value = nullptr;
    if (!reply || sdBusLibrary()->read(reply.get(), "v", "s", &value) < 0 || value == nullptr)
        return std::nullopt;
    return std::string(value);
}

std::optional<bool> SystemdManager::unitFlag(const std::string &path, const char *name)
{
    MessagePtr reply = getProperty(path, kUnitInterface, name);
    int value = 0;
    if (!reply || sdBusLibrary()->read(reply.get(), "v", "b", &value) < 0)
        return std::nullopt;
    return value != 0;
}

std::optional<uint64_t> SystemdManager::unitTime(const std::string &path, const char *name)
{
    MessagePtr reply = getProperty(path, kUnitInterface, name);
    uint64_t value = 0;
    if (!reply || sdBusLibrary()->read(reply.get(), "v", "t", &value) < 0)
        return std::nullopt;
    return value;
}

std::optional<std::string> SystemdManager::queuedJobType(const std::string &path)
{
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
    MessagePtr request = newManagerCall("LoadUnit");
    if (!request || !appended(sdBusLibrary()->append(request.get(), "s", unit.c_str())))
        return std::nullopt;
    MessagePtr reply = call(request.get());
    const char *path = nullptr;
    if (!reply || sdBusLibrary()->read(reply.get(), "o", &path) < 0 || path == nullptr)
        return std::nullopt;
    const std::string unitPath(path);
    std::optional<std::string> load = textProperty(unitPath, kUnitInterface, "LoadState");
    std::optional<std::string> active = textProperty(unitPath, kUnitInterface, "ActiveState");
    std::optional<std::string> job = queuedJobType(unitPath);
    // AssertResult reads false until the asserts have been checked once.
    std::optional<bool> assertPassed = unitFlag(unitPath, "AssertResult");
    std::optional<uint64_t> assertChecked = unitTime(unitPath, "AssertTimestampMonotonic");
    if (!load || !active || !job || !assertPassed || !assertChecked)
        return std::nullopt;
    UnitStatus status{*load, *active, *job, !*assertPassed && *assertChecked != 0, ""};
    // Only a loaded service has a result worth reading.
    if (status.loadState == "loaded")
        status.result = textProperty(unitPath, kServiceInterface, "Result").value_or("");
    return status;
}

}  // namespace smf
