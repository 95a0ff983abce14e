#include "unit_words.h"

namespace smf {

std::string failedBecause(const std::string &serviceResult)
{
    static const struct {
        const char *result;
        const char *because;
    } words[] = {
        {"exit-code", " because the control process exited with error code"},
        {"signal", " because a fatal signal was delivered to the control process"},
        {"core-dump", " because a fatal signal was delivered causing the control process to dump core"},
        {"timeout", " because a timeout was exceeded"},
        {"start-limit-hit", " because it was restarted too often"},
        {"resources", " because of unavailable resources or another system error"},
        {"oom-kill", " because the control process was killed by the out-of-memory killer"},
        {"protocol", " because the service did not take the steps required by its unit configuration"},
    };
    for (const auto &word : words)
        if (serviceResult == word.result)
            return word.because;
    return "";
}

std::string jobEndedBecause(const std::string &jobResult, const std::string &serviceResult, const std::string &unit)
{
    static const struct {
        const char *result;
        const char *before;
        const char *after;
    } words[] = {
        {"canceled", "Job for ", " canceled."},
        {"timeout", "Job for ", " timed out."},
        {"dependency", "A dependency job for ", " failed."},
        {"assert", "Assertion failed on job for ", "."},
        {"unsupported", "Operation on or unit type of ", " not supported on this system."},
        {"collected", "Queued job for ", " was garbage collected."},
        {"once", "Unit ", " was started already once and can't be started again."},
    };
    for (const auto &word : words)
        if (jobResult == word.result)
            return word.before + unit + word.after;
    return "Job for " + unit + " failed" + failedBecause(serviceResult) + ".";
}

std::string notRunningBecause(const UnitStatus &status, const std::string &unit, StartEnd end)
{
    if (status.loadState == "masked")
        return "Unit " + unit + " is masked.";
    if (status.loadState != "loaded")
        return "Unit " + unit + " is not loaded (" + status.loadState + ").";
    if (status.assertFailed && status.activeState == "inactive")
        return "Assertion failed on job for " + unit + ".";
    if (status.activeState == "failed")
        return "Job for " + unit + " failed" + failedBecause(status.result) + ".";
    const std::string state = unit + " is " + status.activeState + " (" + status.subState + ").";
    switch (end) {
    case StartEnd::ConditionFailed: return "A Condition of " + unit + " failed, and its start job skipped it.";
    case StartEnd::Unseen: return "The end of the start job for " + unit + " was not seen; " + state;
    case StartEnd::Done: return "The start job for " + unit + " is done; " + state;
    case StartEnd::NotFollowed: break;
    }
    return state;
}

std::string stopEndedBecause(const UnitStatus &status, const std::string &unit)
{
    if (status.activeState == "failed")
        return "Stopping " + unit + " left it failed" + failedBecause(status.result) + ".";
    return "The stop job for " + unit + " ended; " + unit + " is " + status.activeState + " (" + status.subState + ").";
}

std::string seeStatusAndJournal(const std::string &unit)
{
    return " See 'systemctl status " + unit + "' and 'journalctl -u " + unit + "' for details.";
}

}  // namespace smf
