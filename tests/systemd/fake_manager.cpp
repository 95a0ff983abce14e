// A stand-in for systemd's manager on a throwaway bus: it takes the
// manager's name and answers every method call, on any object, with one
// D-Bus error, for the tests of what velkd shows of the service manager's
// words; with ERROR_NAME "-", with an answer of the wrong kind (one int32)
// instead.  With ERROR_NAME "+" it queues every start and stop job and
// ends it at once ("done"), and a GetAll of an object's properties holds
// every property with a value of the wrong kind (an int32); any other call
// is answered with one int32 again.
//
//   fake_manager ADDRESS ERROR_NAME MESSAGE_FILE
//
// It prints "ready" once it holds the name, and ends after a minute or when
// killed.
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string sName;
std::string sMessage;

const char *const kJob = "/org/freedesktop/systemd1/job/1";

// The job's path, then its end, as systemd's JobRemoved says it.
int queueAndEndJob(sd_bus_message *m)
{
    const char *unit = nullptr;
    int rc = sd_bus_message_read(m, "s", &unit);
    if (rc >= 0)
        rc = sd_bus_reply_method_return(m, "o", kJob);
    if (rc >= 0)
        rc = sd_bus_emit_signal(sd_bus_message_get_bus(m), "/org/freedesktop/systemd1",
                                "org.freedesktop.systemd1.Manager", "JobRemoved", "uoss", uint32_t(1), kJob,
                                unit != nullptr ? unit : "", "done");
    return rc;
}

// The properties a look at a unit reads, each an int32.
int wrongKindedProperties(sd_bus_message *m)
{
    sd_bus_message *reply = nullptr;
    int rc = sd_bus_message_new_method_return(m, &reply);
    if (rc >= 0)
        rc = sd_bus_message_append(reply, "a{sv}", 4, "LoadState", "i", int32_t(1), "ActiveState", "i", int32_t(2),
                                   "SubState", "i", int32_t(3), "Job", "i", int32_t(4));
    if (rc >= 0)
        rc = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return rc;
}

int refuse(sd_bus_message *m, void *, sd_bus_error *)
{
    uint8_t type = 0;
    if (sd_bus_message_get_type(m, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL)
        return 0;
    const std::string member = sd_bus_message_get_member(m) != nullptr ? sd_bus_message_get_member(m) : "";
    if (sName == "+" && (member == "StartUnit" || member == "StopUnit"))
        return queueAndEndJob(m);
    if (sName == "+" && member == "GetAll")
        return wrongKindedProperties(m);
    if (sName == "-" || sName == "+")
        return sd_bus_reply_method_return(m, "i", int32_t(42));
    sd_bus_error error = SD_BUS_ERROR_MAKE_CONST(sName.c_str(), sMessage.c_str());
    return sd_bus_reply_method_error(m, &error);
}

int fail(const char *what, int rc)
{
    std::fprintf(stderr, "fake_manager: %s: %d\n", what, rc);
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        return fail("usage: fake_manager ADDRESS ERROR_NAME MESSAGE_FILE", -1);
    sName = argv[2];
    std::ifstream file(argv[3], std::ios::binary);
    sMessage.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    sd_bus *bus = nullptr;
    int rc = sd_bus_new(&bus);
    if (rc >= 0)
        rc = sd_bus_set_address(bus, argv[1]);
    if (rc >= 0)
        rc = sd_bus_set_bus_client(bus, 1);
    if (rc >= 0)
        rc = sd_bus_start(bus);
    if (rc >= 0)
        rc = sd_bus_request_name(bus, "org.freedesktop.systemd1", 0);
    if (rc >= 0)
        rc = sd_bus_add_fallback(bus, nullptr, "/", refuse, nullptr);
    if (rc < 0)
        return fail("cannot serve on the bus", rc);
    std::printf("ready\n");
    std::fflush(stdout);
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < end) {
        rc = sd_bus_process(bus, nullptr);
        if (rc < 0)
            return fail("process", rc);
        if (rc == 0)
            sd_bus_wait(bus, 500000);
    }
    sd_bus_flush_close_unref(bus);
    return 0;
}
