/*
 * Turns systemd's words for a job's end and a service's result into sentences for the user. Two
 * tables hold the wording, one keyed by the service's result and one by the job's word, which also
 * yields a JobEnd. A job's sentence comes from the job table, and falls back to the service's
 * result when that table has no text for the word. Sentences about a unit's state are built from
 * its UnitStatus instead. Nothing here keeps state or calls systemd.
 */
#include "unit_words.h"

namespace smf {

// Each phrase starts with a space and has no full stop, since callers put it between "failed" and
// ".". With "" the sentence still closes properly, as in "Job for a.service failed."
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
        {"watchdog", " because the service failed to send watchdog ping"},
        {"start-limit-hit", " because start of the service was attempted too often"},
        {"resources", " because of unavailable resources or another system error"},
        // systemctl's own words, its misspelling included.
        {"oom-kill", " because of an out-of-memory (OOM) siutation"},
        {"protocol", " because the service did not take the steps required by its unit configuration"},
    };
    for (const auto &word : words)
        if (serviceResult == word.result)
            return word.because;
    return "";
}

namespace {

// systemd's words for how a job ended, and systemctl's for them where it
// has words of its own.  A new job result is one row here.
const struct JobWords {
    const char *word;
    JobEnd end;
    const char *before;  // null: said by the unit's state
    // Must be set whenever before is: jobEndedBecause tests only before, then appends both.
    const char *after;
} kJobWords[] = {
    {"done", JobEnd::Done, nullptr, nullptr},
    {"failed", JobEnd::Failed, nullptr, nullptr},
    {"canceled", JobEnd::Canceled, "Job for ", " canceled."},
    {"timeout", JobEnd::Timeout, "Job for ", " timed out."},
    {"dependency", JobEnd::Dependency, "A dependency job for ", " failed."},
    {"assert", JobEnd::Assert, "Assertion failed on job for ", "."},
    {"unsupported", JobEnd::Failed, "Operation on or unit type of ", " not supported on this system."},
    {"collected", JobEnd::Failed, "Queued job for ", " was garbage collected."},
    {"once", JobEnd::Failed, "Unit ", " was started already once and can't be started again."},
};

const JobWords *wordsOf(const std::string &word)
{
    for (const JobWords &words : kJobWords)
        if (word == words.word)
            return &words;
    return nullptr;
}

}  // namespace

JobResult jobResultOf(const std::string &word)
{
    const JobWords *words = wordsOf(word);
    // The word travels with the end because several words share JobEnd::Failed; jobEndedBecause
    // needs it to find the row again.
    return {words != nullptr ? words->end : JobEnd::Failed, word};
}

std::optional<std::string> jobEndedBecause(const JobResult &result, const std::string &unit)
{
    const JobWords *words = wordsOf(result.word);
    if (words == nullptr || words->before == nullptr)
        return std::nullopt;
    return words->before + unit + words->after;
}

std::string jobFailedBecause(const JobResult &result, const std::string &serviceResult, const std::string &unit)
{
    // For "canceled" serviceResult goes unused; for "failed" with "timeout" this gives "Job for
    // a.service failed because a timeout was exceeded."
    return jobEndedBecause(result, unit).value_or("Job for " + unit + " failed" + failedBecause(serviceResult) + ".");
}

// The first check that matches wins, so their order sets which cause is named.
std::string notRunningBecause(const UnitStatus &status, const std::string &unit, StartEnd end)
{
    if (status.loadState == "masked")
        return "Unit " + unit + " is masked.";
    // A masked unit is not "loaded" either, so it has to be caught above to get its own sentence.
    if (status.loadState != "loaded")
        return "Unit " + unit + " is not loaded (" + status.loadState + ").";
    // The flag tells of the last start, so it counts only while the unit is inactive.
    if (status.assertFailed && status.activeState == "inactive")
        return "Assertion failed on job for " + unit + ".";
    if (status.activeState == "failed")
        return "Job for " + unit + " failed" + failedBecause(status.result) + ".";
    const std::string state = unit + " is " + status.activeState + " (" + status.subState + ").";
    // Reached only when neither load state, Assert nor failure explained it; NotFollowed leaves
    // the bare state, such as "a.service is inactive (dead)."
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

// Starts with a space so that it can follow a finished sentence.
std::string seeStatusAndJournal(const std::string &unit)
{
    return " See 'systemctl status " + unit + "' and 'journalctl -u " + unit + "' for details.";
}

}  // namespace smf
