// systemctl's words for how a unit's job ended and why a unit is not
// running, so that velkd says it as systemctl would.
#ifndef SMF_UNIT_WORDS_H
#define SMF_UNIT_WORDS_H

#include <optional>
#include <string>

#include "service_manager_api.h"
#include "systemd_manager.h"

namespace smf {

// The words after "Job for <unit> failed" for a service's result
// ("exit-code", "signal", "core-dump", ...): " because the control process
// exited with error code"; "" for a result without words of its own.
std::string failedBecause(const std::string &serviceResult);

// A job's end for systemd's word for it ("done", "canceled", ...); a word
// it does not know is a failure.
JobResult jobResultOf(const std::string &word);

// What systemctl says of a job of unit that ended with a result of words of
// its own ("canceled", "timeout", "dependency", "assert", ...); nothing for
// "done", "failed" and words it does not know.
std::optional<std::string> jobEndedBecause(const JobResult &result, const std::string &unit);

// The same, and for any other result but "done" a failure by the service's
// result ("exit-code", ...).
std::string jobFailedBecause(const JobResult &result, const std::string &serviceResult, const std::string &unit);

// How a start job's end was seen, for the words of a unit left down.
enum class StartEnd { NotFollowed, Done, Unseen, ConditionFailed };

// Why unit, as status shows it, is not running: masked, not loaded, an
// Assert or a Condition that failed, a failure by the service's result, or,
// saying no more than was seen, the state a start left it in.
std::string notRunningBecause(const UnitStatus &status, const std::string &unit, StartEnd end);

// What a stop job of unit that ended left: a unit failed by the stop, by
// the service's result, or one that is not stopped.
std::string stopEndedBecause(const UnitStatus &status, const std::string &unit);

// " See 'systemctl status <unit>' and 'journalctl -u <unit>' for details."
std::string seeStatusAndJournal(const std::string &unit);

}  // namespace smf

#endif
