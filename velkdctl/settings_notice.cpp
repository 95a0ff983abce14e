#include "settings_notice.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <tovi/config.h>

#include "config_notice.h"
#include "reason_line.h"

namespace {

// The paths said already: the store reads both files at every load, and a
// run may load more than once.
char sSaid[2][4096];

bool saidAlready(const char *path) noexcept
{
    const std::string_view wanted(path);
    for (char(&said)[4096] : sSaid) {
        if (wanted == said)
            return true;
        if (said[0] == '\0') {
            std::memcpy(said, path, std::min(wanted.size(), sizeof said - 1));
            return false;
        }
    }
    return false;
}

void sayPassedOver(const char *path, const char *why) noexcept
{
    if (!saidAlready(path))
        writeReasonLine({path, ": ", why, "; its settings are not used"});
}

}  // namespace

void readSettingsAndSayWhatIsPassedOver()
{
    tovi::setPassedOverNotice(sayPassedOver);
    getDaemonPort();
}
