// What a load of the settings came to, file by file, for velkd: it reads
// its settings once per run, says which files it passed over, and does not
// go on when the load was not whole.  The library's accessors keep their
// contract (a port, a timeout, whatever happened) and say nothing of it.
#ifndef TOVI_CONFIG_LOAD_H
#define TOVI_CONFIG_LOAD_H

#include <array>

#include "properties_reader.h"

namespace tovi {

// One properties file: directory and name make its path (the name holds
// its leading "/").  Both are constant texts.
struct PropertiesFileRead {
    const char *directory = nullptr;
    const char *name = nullptr;
    FileRead read{};
};

struct SettingsLoad {
    bool locked = false;  // the configuration lock was had: the files were read
    int lockError = 0;    // else why not: ENOMEM when no lock could be made
    std::array<PropertiesFileRead, 2> files{};  // velkd.properties, os.properties
    bool stored = false;  // what the files hold was stored (memory could be had)

    // The first file that failed, or null.
    const PropertiesFileRead *failedFile() const noexcept
    {
        for (const PropertiesFileRead &file : files)
            if (file.read.end == FileEnd::Failed)
                return &file;
        return nullptr;
    }
    // Every setting holds what the files say, or its default.
    bool whole() const noexcept { return locked && stored && failedFile() == nullptr; }
};

// Reads both files under the lock and stores every setting found in them;
// when the load was whole, also the defaults of the port and the timeout,
// so that no later accessor call of the run reads a file again.  A load
// that was not whole stores nothing: the settings keep what they held.
SettingsLoad loadSettingsForRun() noexcept;

}  // namespace tovi

#endif
