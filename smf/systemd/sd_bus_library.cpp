/*
 * Loads libsystemd.so.0 at run time and fills a table of sd-bus function pointers from it. The
 * first call of sdBusLibrary() opens the library and looks the symbols up; later calls reuse that
 * outcome, a failed one included. The table is handed out only when complete, so callers need not
 * test single pointers.
 */
#include "sd_bus_library.h"

#include <dlfcn.h>

namespace smf {
namespace {

struct DlClose {
    void operator()(void *handle) const { ::dlclose(handle); }
};
using LibraryHandle = std::unique_ptr<void, DlClose>;

template <typename Function>
bool resolve(void *handle, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(::dlsym(handle, name));
    return function != nullptr;
}

struct LoadedLibrary {
    LibraryHandle handle;
    SdBusLibrary functions{};
    bool complete = false;

    LoadedLibrary() : handle(::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL))
    {
        void *h = handle.get();
        SdBusLibrary &f = functions;
        // Each name must stand with its own field: dlsym gives an untyped pointer, and the cast
        // takes whatever type the field has.
        complete = h != nullptr && resolve(h, "sd_bus_open_system", f.openSystem) &&
                   resolve(h, "sd_bus_new", f.create) && resolve(h, "sd_bus_set_address", f.setAddress) &&
                   resolve(h, "sd_bus_start", f.start) &&
                   resolve(h, "sd_bus_flush_close_unref", f.flushCloseUnref) &&
                   resolve(h, "sd_bus_message_new_method_call", f.newMethodCall) &&
                   resolve(h, "sd_bus_message_append", f.append) && resolve(h, "sd_bus_call", f.call) &&
                   resolve(h, "sd_bus_message_read", f.read) &&
                   resolve(h, "sd_bus_message_unref", f.messageUnref) &&
                   resolve(h, "sd_bus_error_free", f.errorFree);
    }
};

}  // namespace

const SdBusLibrary *sdBusLibrary()
{
    static const LoadedLibrary library;
    return library.complete ? &library.functions : nullptr;
}

}  // namespace smf
