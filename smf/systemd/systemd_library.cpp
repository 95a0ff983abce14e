#include "systemd_library.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>

namespace smf {
namespace {

template <typename Function>
bool resolve(void *handle, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(::dlsym(handle, name));
    return function != nullptr;
}

// The library stays loaded for the life of the process: connections and
// journals that outlive the caller's statics are released through it.
struct LoadedLibrary {
    SystemdLibrary functions{};
    bool complete = false;
    char why[256] = "";

    LoadedLibrary()
    {
        errno = 0;
        void *h = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        // dlopen's own words say why; they do not always say that memory ran
        // out ("cannot create shared object descriptor").
        if (h == nullptr) {
            const bool noMemory = errno == ENOMEM;
            const char *error = ::dlerror();
            std::snprintf(why, sizeof why, "%s%s", noMemory ? "out of memory: " : "", error != nullptr ? error : "");
        }
        SystemdLibrary &f = functions;
        complete = h != nullptr && resolve(h, "sd_bus_open_system", f.openSystem) &&
                   resolve(h, "sd_bus_new", f.create) && resolve(h, "sd_bus_set_address", f.setAddress) &&
                   resolve(h, "sd_bus_start", f.start) && resolve(h, "sd_bus_is_ready", f.isReady) &&
                   resolve(h, "sd_bus_process", f.process) && resolve(h, "sd_bus_wait", f.wait) &&
                   resolve(h, "sd_bus_close_unref", f.closeUnref) &&
                   resolve(h, "sd_bus_match_signal", f.matchSignal) && resolve(h, "sd_bus_slot_unref", f.slotUnref) &&
                   resolve(h, "sd_bus_message_new_method_call", f.newMethodCall) &&
                   resolve(h, "sd_bus_message_append", f.append) && resolve(h, "sd_bus_call", f.call) &&
                   resolve(h, "sd_bus_message_read", f.read) &&
                   resolve(h, "sd_bus_message_enter_container", f.enterContainer) &&
                   resolve(h, "sd_bus_message_exit_container", f.exitContainer) &&
                   resolve(h, "sd_bus_message_skip", f.skip) &&
                   resolve(h, "sd_bus_message_unref", f.messageUnref) &&
                   resolve(h, "sd_bus_error_free", f.errorFree) && resolve(h, "sd_journal_open", f.journalOpen) &&
                   resolve(h, "sd_journal_add_match", f.journalAddMatch) &&
                   resolve(h, "sd_journal_seek_tail", f.journalSeekTail) &&
                   resolve(h, "sd_journal_previous", f.journalPrevious) &&
                   resolve(h, "sd_journal_get_data", f.journalGetData) &&
                   resolve(h, "sd_journal_get_realtime_usec", f.journalGetRealtime) &&
                   resolve(h, "sd_journal_wait", f.journalWait) && resolve(h, "sd_journal_close", f.journalClose);
    }
};

const LoadedLibrary &loadedLibrary()
{
    static const LoadedLibrary library;
    return library;
}

}  // namespace

const SystemdLibrary *systemdLibrary()
{
    return loadedLibrary().complete ? &loadedLibrary().functions : nullptr;
}

const char *systemdLibraryFailure()
{
    return loadedLibrary().why;
}

}  // namespace smf
