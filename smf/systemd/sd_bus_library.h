// The few sd-bus functions the service calls use, taken from libsystemd.so.0
// when first needed: commands that never reach the service manager never
// load it, and velkd does not link it.
#ifndef SMF_SD_BUS_LIBRARY_H
#define SMF_SD_BUS_LIBRARY_H

#include <systemd/sd-bus.h>

#include <memory>

namespace smf {

struct SdBusLibrary {
    decltype(&::sd_bus_open_system) openSystem;
    decltype(&::sd_bus_new) create;
    decltype(&::sd_bus_set_address) setAddress;
    decltype(&::sd_bus_start) start;
    decltype(&::sd_bus_flush_close_unref) flushCloseUnref;
    decltype(&::sd_bus_message_new_method_call) newMethodCall;
    decltype(&::sd_bus_message_append) append;
    decltype(&::sd_bus_call) call;
    decltype(&::sd_bus_message_read) read;
    decltype(&::sd_bus_message_unref) messageUnref;
    decltype(&::sd_bus_error_free) errorFree;
};

// The loaded functions, or null when the library or one of them is missing.
// Loaded once per process.
const SdBusLibrary *sdBusLibrary();

struct BusUnref {
    void operator()(sd_bus *bus) const { sdBusLibrary()->flushCloseUnref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;

struct MessageUnref {
    void operator()(sd_bus_message *message) const { sdBusLibrary()->messageUnref(message); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// An sd_bus_error that is freed with its owner.
class BusError {
public:
    BusError() = default;
    ~BusError() { sdBusLibrary()->errorFree(&error_); }
    BusError(const BusError &) = delete;
    BusError &operator=(const BusError &) = delete;
    sd_bus_error *get() { return &error_; }

private:
    sd_bus_error error_{};  // SD_BUS_ERROR_NULL, without its C compound literal
};

}  // namespace smf

#endif
