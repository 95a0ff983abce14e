#include "unit_files_changed.h"

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace smf {
namespace {

// A unit that has no files, whose NeedDaemonReload is systemd's word for
// every unit.
const char *const kFilelessUnit = "init.scope";

// Where a drop-in of the unit may be added without systemd having loaded
// it yet.
const char *const kUnitDirectories[] = {"/etc/systemd/system", "/run/systemd/system", "/usr/local/lib/systemd/system",
                                        "/usr/lib/systemd/system", "/lib/systemd/system"};

uint64_t mtimeUsec(const struct stat &st)
{
    return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000;
}

// A file of the unit's gone, or changed after loadedAt.
bool fileChanged(const std::string &path, uint64_t loadedAt)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) != 0 || mtimeUsec(st) > loadedAt;
}

// A directory that holds, or may hold, the unit's drop-ins, made or changed
// (a drop-in added or removed) after loadedAt; one that is not there is
// none.
bool directoryChanged(const std::string &path, uint64_t loadedAt)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && mtimeUsec(st) > loadedAt;
}

bool filesChangedSince(SystemdManager &manager, const std::string &unit)
{
    const std::optional<uint64_t> loadedAt = manager.unitsLoadedAt();
    const std::optional<std::vector<std::string>> files = manager.unitFiles(unit);
    if (!loadedAt || *loadedAt == 0 || !files)
        return true;
    for (const std::string &file : *files)
        if (fileChanged(file, *loadedAt))
            return true;
    for (const char *directory : kUnitDirectories)
        if (directoryChanged(std::string(directory) + "/" + unit + ".d", *loadedAt))
            return true;
    return false;
}

// The unit's NeedDaemonReload; nullopt when it cannot be read.
std::optional<bool> needsReload(SystemdManager &manager, const std::string &unit)
{
    const std::optional<UnitProperties> properties = manager.unitProperties(unit);
    return properties ? properties->needsReload : std::nullopt;
}

}  // namespace

bool unitFilesChanged(SystemdManager &manager, const std::string &unit)
{
    const std::optional<bool> unitSays = needsReload(manager, unit);
    if (!unitSays || !*unitSays)
        return !unitSays.has_value();
    const std::optional<bool> everyUnitSays = needsReload(manager, kFilelessUnit);
    if (!everyUnitSays || !*everyUnitSays)
        return true;
    return filesChangedSince(manager, unit);
}

}  // namespace smf
