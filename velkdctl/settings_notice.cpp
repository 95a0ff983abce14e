#include "settings_notice.h"

#include <cstring>

#include <tovi/config.h>

#include "config_notice.h"
#include "reason_line.h"

namespace {

// The paths said already: the store reads both files at every load, and a
// run may load more than once.
char sSaid[2][4096];

bool saidAlready(const char *path) noexcept
{
    for (char(&said)[4096] : sSaid) {
        if (std::strncmp(said, path, sizeof said) == 0)
            return true;
        if (said[0] == '\0') {
            std::strncpy(said, path, sizeof said - 1);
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
