// The few sd-bus and sd-journal functions the service calls use, taken from
// libsystemd.so.0 when first needed: commands that never reach the service
// manager never load it, and velkd does not link it.
#ifndef SMF_SYSTEMD_LIBRARY_H
#define SMF_SYSTEMD_LIBRARY_H

#include <systemd/sd-bus.h>
#include <systemd/sd-journal.h>

#include <memory>

namespace smf {

struct SystemdLibrary {
    decltype(&::sd_bus_open_system) openSystem;
    decltype(&::sd_bus_new) create;
    decltype(&::sd_bus_set_address) setAddress;
    decltype(&::sd_bus_start) start;
    decltype(&::sd_bus_is_ready) isReady;
    decltype(&::sd_bus_process) process;
    decltype(&::sd_bus_wait) wait;
    decltype(&::sd_bus_close_unref) closeUnref;
    decltype(&::sd_bus_match_signal) matchSignal;
    decltype(&::sd_bus_slot_unref) slotUnref;
    decltype(&::sd_bus_message_new_method_call) newMethodCall;
    decltype(&::sd_bus_message_append) append;
    decltype(&::sd_bus_call) call;
    decltype(&::sd_bus_message_read) read;
    decltype(&::sd_bus_message_enter_container) enterContainer;
    decltype(&::sd_bus_message_exit_container) exitContainer;
    decltype(&::sd_bus_message_skip) skip;
    decltype(&::sd_bus_message_unref) messageUnref;
    decltype(&::sd_bus_error_free) errorFree;
    decltype(&::sd_journal_open) journalOpen;
    decltype(&::sd_journal_add_match) journalAddMatch;
    decltype(&::sd_journal_seek_tail) journalSeekTail;
    decltype(&::sd_journal_previous) journalPrevious;
    decltype(&::sd_journal_get_data) journalGetData;
    decltype(&::sd_journal_get_realtime_usec) journalGetRealtime;
    decltype(&::sd_journal_wait) journalWait;
    decltype(&::sd_journal_close) journalClose;
};

// Why libsystemd.so.0 could not be loaded, in dlopen's words; "" when it
// was, or when a function of it was missing.
const char *systemdLibraryFailure();

// The loaded functions, or null when the library or one of them is missing.
// Loaded once per process.
const SystemdLibrary *systemdLibrary();

struct BusUnref {
    // Closed without a flush: every call waits for its reply, so nothing is
    // left to send, and a flush would wait for a silent bus's authentication.
    void operator()(sd_bus *bus) const { systemdLibrary()->closeUnref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;

struct MessageUnref {
    void operator()(sd_bus_message *message) const { systemdLibrary()->messageUnref(message); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

struct SlotUnref {
    void operator()(sd_bus_slot *slot) const { systemdLibrary()->slotUnref(slot); }
};
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

struct JournalClose {
    void operator()(sd_journal *journal) const { systemdLibrary()->journalClose(journal); }
};
using JournalPtr = std::unique_ptr<sd_journal, JournalClose>;

// An sd_bus_error that is freed with its owner.
class BusError {
public:
    BusError() = default;
    ~BusError() { systemdLibrary()->errorFree(&error_); }
    BusError(const BusError &) = delete;
    BusError &operator=(const BusError &) = delete;
    sd_bus_error *get() { return &error_; }

private:
    sd_bus_error error_{};  // SD_BUS_ERROR_NULL, without its C compound literal
};

}  // namespace smf

#endif
