// The verb table: the one list of the command words, and what each one does.
// Nothing else compares or lists the words; runVerb carries out a row.
#include "commands.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include <tovi/config.h>

#include "admin_request.h"
#include "daemon_status.h"
#include "deadline.h"
#include "failure_reason.h"
#include "launcher.h"
#include "messages.h"
#include "service_lock.h"
#include "service_manager.h"

namespace {

// Whether the usage text names a word: svcStart and svcStop belong to the
// service manager's start and stop methods.
enum class Usage { Listed, Unlisted };

// Whether a row, run by root, holds the daemon's service lock: one
// svcStart or svcStop at a time.
enum class Serialised { No, Yes };

// What a row does, and where it goes.
enum class Action {
    Request,             // to the daemon: the row's request byte
    Status,              // the status request: exit 0 running, 3 anything else
    Enable,              // through the service manager, for good
    Disable,
    EnableUntilReboot,   // through the service manager, until the next boot
    DisableUntilReboot,
    ReadEnabled,         // the instance's "general" "enabled" property
    Launch,              // java, when the daemon is down
    Compose,             // one row, then another if the first went well
};

struct Verb {
    const char *word;
    Usage usage = Usage::Listed;
    Serialised serialised = Serialised::No;
    DaemonOp op;
    DaemonOp texts = OP_NONE;         // whose progress and outcome texts the row prints
    DaemonOp request = OP_NONE;       // the byte a Request or Status row sends
    Action action;
    std::optional<DaemonGoal> goal{};  // what the daemon must reach after the action
    int seconds = 0;                   // how long the wait for it may last
    DaemonOp first = OP_NONE;          // a composition's two rows
    DaemonOp then = OP_NONE;
};

using enum Action;
constexpr DaemonGoal Up = DaemonGoal::Up;
constexpr DaemonGoal Down = DaemonGoal::Down;

// Words are matched, and listed in the usage text, in this order.
const Verb sVerbs[] = {
    {.word = "change-detect", .op = OP_CHANGE_DETECT, .texts = OP_CHANGE_DETECT, .request = OP_CHANGE_DETECT,
     .action = Request},
    {.word = "disable", .op = OP_DISABLE, .texts = OP_DISABLE, .action = Disable},
    {.word = "enable", .op = OP_ENABLE, .texts = OP_ENABLE, .action = Enable},
    {.word = "is-enabled", .op = OP_IS_ENABLED, .texts = OP_IS_ENABLED, .action = ReadEnabled},
    {.word = "reload", .op = OP_RELOAD, .texts = OP_RELOAD, .request = OP_RELOAD, .action = Request},
    {.word = "restart", .op = OP_RESTART, .action = Compose, .first = OP_STOP, .then = OP_START},
    {.word = "start", .op = OP_START, .texts = OP_START, .action = EnableUntilReboot, .goal = Up, .seconds = 30},
    {.word = "status", .op = OP_STATUS, .texts = OP_STATUS, .request = OP_STATUS, .action = Status},
    {.word = "stop", .op = OP_STOP, .texts = OP_STOP, .action = DisableUntilReboot, .goal = Down, .seconds = 20},
    {.word = "svcStart", .usage = Usage::Unlisted, .serialised = Serialised::Yes, .op = OP_SVC_START, .texts = OP_START, .action = Launch,
     .goal = Up, .seconds = 30},
    {.word = "svcStop", .usage = Usage::Unlisted, .serialised = Serialised::Yes, .op = OP_SVC_STOP, .texts = OP_STOP, .request = OP_STOP,
     .action = Request, .goal = Down, .seconds = 20},
};

const Verb *verbOf(DaemonOp op)
{
    for (const Verb &v : sVerbs)
        if (v.op == op)
            return &v;
    return nullptr;
}

bool throughServiceManager(Action action)
{
    return action == EnableUntilReboot || action == DisableUntilReboot;
}

// What a row holds while it runs.
struct Run {
    std::optional<AdminLink> link;   // a request's link, opened before the progress text
    std::optional<DaemonLook> look;  // svcStart's look before it announces
    std::optional<JavaLaunch> launch;
    bool waits = false;              // whether the action left something to wait for
};

// What a row does before its progress text: a request that waits for
// nothing tries the connection first; svcStart looks at the daemon.
Run prepare(const Verb &verb)
{
    Run run;
    run.waits = verb.goal.has_value();
    if ((verb.action == Request || verb.action == Status) && !verb.goal)
        run.link.emplace();
    if (verb.action == Launch)
        run.look = lookAtDaemon();
    return run;
}

OpResult request(const Verb &verb, Run &run)
{
    AdminLink link = run.link ? std::move(*run.link) : AdminLink();
    RequestOutcome outcome = link.request(verb.request);
    if (!outcome.why.empty())
        noteFailure(outcome.why);
    return outcome.result;
}

// svcStart: java is launched only when the daemon is down.  One that takes
// the connection is there already (a second java would fight it for its
// ports and data): the wait then sees whether it comes to answer.
OpResult launchUnlessUp(Run &run)
{
    switch (run.look->seen) {
    case DaemonSeen::Running:
        run.waits = false;
        return RESULT_OK;
    case DaemonSeen::OwnFailure:
        noteFailure(run.look->why);
        run.waits = false;
        return RESULT_FAILED;
    case DaemonSeen::Present:
        return RESULT_OK;
    case DaemonSeen::Down:
    case DaemonSeen::NotRunning:
        break;
    }
    run.launch = javaStart();
    run.waits = run.launch.has_value();
    return run.launch ? RESULT_OK : RESULT_FAILED;
}

OpResult runVerb(const Verb &verb);

// restart: the stop's line, and the start's when the stop went well.
OpResult compose(const Verb &verb)
{
    const OpResult first = runVerb(*verbOf(verb.first));
    return first == RESULT_OK ? runVerb(*verbOf(verb.then)) : first;
}

// The row's action, once it has been announced.
OpResult act(const Verb &verb, Run &run)
{
    switch (verb.action) {
    case Request:
    case Status: return request(verb, run);
    case Enable: return osEnabler(Switch::On, Lasting::ForGood);
    case Disable: return osEnabler(Switch::Off, Lasting::ForGood);
    case EnableUntilReboot: return osEnabler(Switch::On, Lasting::UntilReboot);
    case DisableUntilReboot: return osEnabler(Switch::Off, Lasting::UntilReboot);
    case ReadEnabled: return osDaemonIsEnabled();
    case Launch: return launchUnlessUp(run);
    case Compose: return compose(verb);
    }
    return RESULT_FAILED;
}

// Waits for the daemon to reach the row's goal within its seconds, counted
// from now.  After a change through the service manager the instance must
// follow within the same seconds; a launched java that has died ends the
// wait early.  The result the row ends with.
OpResult waitFor(const Verb &verb, Run &run)
{
    const Deadline deadline{std::chrono::seconds(verb.seconds)};
    std::function<bool()> keepWaiting;
    // A launched java that has died, or a unit whose job has failed, ends
    // the wait early; the unit's failure notes its own reason.
    if (run.launch)
        keepWaiting = [&run] { return run.launch->alive(); };
    else if (throughServiceManager(verb.action))
        keepWaiting = [&verb] { return !osInstanceFailed(*verb.goal); };
    const WaitEnd end = daemonWaitStatus(*verb.goal, deadline, keepWaiting);
    if (end == WaitEnd::Stopped && run.launch)
        noteFailure(run.launch->endText());
    const OpResult missed = *verb.goal == Up ? RESULT_NOT_RUNNING : RESULT_FAILED;
    if (end != WaitEnd::Reached)
        return missed;
    if (!throughServiceManager(verb.action) || osInstanceFollows(*verb.goal, deadline))
        return RESULT_OK;
    if (failureReason().empty())
        noteFailure("the daemon's service instance did not follow within " + std::to_string(verb.seconds) + " s");
    return missed;
}

// The service lock of a serialised row run by root, waited for as long as
// the row's own wait may last; nothing for any other row.
std::optional<ServiceLock> lockFor(const Verb &verb)
{
    if (verb.serialised != Serialised::Yes || ::geteuid() != 0)
        return std::nullopt;
    return takeServiceLock(kServiceLockDir, serviceLockName(getDaemonPropertiesDir()),
                           std::chrono::seconds(verb.seconds));
}

// Lock, prepare, announce, act, wait, report.  A lock not had in time fails
// the row before it has done anything.  A row without texts of its own
// (restart) prints nothing around its action.
OpResult runVerb(const Verb &verb)
{
    const std::optional<ServiceLock> lock = lockFor(verb);
    if (lock && !lock->held()) {
        writeInitialMessage(verb.texts);
        noteFailure(lock->failure);
        writeFinalMessage(verb.texts, RESULT_FAILED);
        return RESULT_FAILED;
    }
    Run run = prepare(verb);
    writeInitialMessage(verb.texts);
    OpResult result = act(verb, run);
    // The wait tells whether the change took, whatever the action returned.
    if (run.waits)
        result = waitFor(verb, run);
    if (verb.texts != OP_NONE)
        writeFinalMessage(verb.texts, result);
    return verb.action == Status && result != RESULT_OK ? RESULT_NOT_RUNNING : result;
}

}  // namespace

DaemonOp stringToDaemonOp(const char *word)
{
    for (const Verb &v : sVerbs)
        if (std::strcmp(word, v.word) == 0)
            return v.op;
    return OP_NONE;
}

OpResult doOp(DaemonOp op)
{
    const Verb *verb = verbOf(op);
    return verb != nullptr ? runVerb(*verb) : RESULT_FAILED;
}

std::string usageText()
{
    std::string text = "Usage: velkd";
    const char *separator = " ";
    for (const Verb &v : sVerbs) {
        if (v.usage != Usage::Listed)
            continue;
        text += separator;
        text += v.word;
        separator = " | ";
    }
    return text + "\n";
}
