#include "run_settings.h"

#include "config_load.h"
#include "reason_line.h"

namespace {

tovi::SettingsLoad sLoad;

}  // namespace

void readRunSettings() noexcept
{
    sLoad = tovi::loadSettingsForRun();
    for (const tovi::PropertiesFileRead &file : sLoad.files)
        if (file.read.end == tovi::FileEnd::PassedOver)
            writeReasonLine({file.directory, file.name, ": ", tovi::fileReadText(file.read),
                             "; its settings are not used"});
}

std::optional<std::string> runSettingsUnread()
{
    if (sLoad.whole())
        return std::nullopt;
    const std::string unread = "velkd could not read its settings: ";
    if (!sLoad.locked)
        return unread + "no configuration lock could be had: " +
               tovi::fileReadText({tovi::FileEnd::Failed, sLoad.lockError});
    if (const tovi::PropertiesFileRead *file = sLoad.failedFile())
        return unread + file->directory + file->name + ": " + tovi::fileReadText(file->read);
    return unread + "out of memory";
}
