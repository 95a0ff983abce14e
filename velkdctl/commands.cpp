// The verb table: the one list of the command words, and what each one does.
// Nothing else compares or lists the words; runVerb carries out a row.
#include "commands.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>

#include "daemon_status.h"
#include "deadline.h"
#include "launcher.h"
#include "messages.h"
#include "service_manager.h"

namespace {

const char *const sArgChangeDetect = "change-detect";
const char *const sArgDisable = "disable";
const char *const sArgEnable = "enable";
const char *const sArgIsEnabled = "is-enabled";
const char *const sArgReload = "reload";
const char *const sArgRestart = "restart";
const char *const sArgStart = "start";
const char *const sArgStatus = "status";
const char *const sArgStop = "stop";
const char *const sArgsvcStart = "svcStart";
const char *const sArgsvcStop = "svcStop";

// Whether the usage text names a word: svcStart and svcStop belong to the
// service manager's start and stop methods.
enum class Usage { Listed, Unlisted };

// What a row does, and where it goes.
enum class Action {
    Request,             // to the daemon: one request, the row's byte
    Status,              // to the daemon: a status request; anything but running reads "Not running"
    Enable,              // through the service manager, for good
    Disable,
    EnableUntilReboot,   // through the service manager, until the next boot
    DisableUntilReboot,
    ReadEnabled,         // the instance's "general" "enabled" property
    Launch,              // java, unless the daemon already answers as running
    Compose,             // one row, then another if the first went well
};

struct Verb {
    const char *word;
    Usage usage;
    DaemonOp op;
    Action action;
    std::optional<DaemonGoal> goal;  // what the daemon must reach after the action
    int seconds;                     // how long the wait for it may last
    DaemonOp says = OP_NONE;         // whose texts the row prints, and a request's byte: op when OP_NONE
    DaemonOp first = OP_NONE;        // a composition's two rows
    DaemonOp then = OP_NONE;
};

using enum Usage;
using enum Action;
constexpr DaemonGoal Up = DaemonGoal::Up;
constexpr DaemonGoal Down = DaemonGoal::Down;

// Words are matched, and listed in the usage text, in this order.
const Verb sVerbs[] = {
    // word            usage     op                action              wait for  seconds  says, first, then
    {sArgChangeDetect, Listed,   OP_CHANGE_DETECT, Request,            {},       0},
    {sArgDisable,      Listed,   OP_DISABLE,       Disable,            {},       0},
    {sArgEnable,       Listed,   OP_ENABLE,        Enable,             {},       0},
    {sArgIsEnabled,    Listed,   OP_IS_ENABLED,    ReadEnabled,        {},       0},
    {sArgReload,       Listed,   OP_RELOAD,        Request,            {},       0},
    {sArgRestart,      Listed,   OP_RESTART,       Compose,            {},       0, OP_NONE, OP_STOP, OP_START},
    {sArgStart,        Listed,   OP_START,         EnableUntilReboot,  Up,       30},
    {sArgStatus,       Listed,   OP_STATUS,        Status,             {},       0},
    {sArgStop,         Listed,   OP_STOP,          DisableUntilReboot, Down,     20},
    {sArgsvcStart,     Unlisted, OP_SVC_START,     Launch,             Up,       30, OP_START},
    {sArgsvcStop,      Unlisted, OP_SVC_STOP,      Request,            Down,     20, OP_STOP},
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

// Waits for the daemon to reach the row's goal within its seconds, counted
// from now.  After a change through the service manager the instance must
// follow within the same seconds; a launched java that has died ends the
// wait early.
bool waitFor(const Verb &verb, std::optional<JavaLaunch> &launch)
{
    const Deadline deadline{std::chrono::seconds(verb.seconds)};
    std::function<bool()> keepWaiting;
    if (launch)
        keepWaiting = [&launch] { return launch->alive(); };
    else if (throughServiceManager(verb.action))
        keepWaiting = [&verb] { return !osInstanceFailed(*verb.goal); };
    return daemonWaitStatus(*verb.goal, deadline, keepWaiting) &&
           (!throughServiceManager(verb.action) || osInstanceFollows(*verb.goal, deadline));
}

// The row's action, once it has been announced: its result, and the java
// process when it launched one.
OpResult act(const Verb &verb, DaemonOp says, std::optional<JavaLaunch> &launch)
{
    switch (verb.action) {
    case Request: return daemonRequest(says, Messages::Quiet);
    case Enable: return osEnabler(Switch::On, Lasting::ForGood);
    case Disable: return osEnabler(Switch::Off, Lasting::ForGood);
    case EnableUntilReboot: return osEnabler(Switch::On, Lasting::UntilReboot);
    case DisableUntilReboot: return osEnabler(Switch::Off, Lasting::UntilReboot);
    case ReadEnabled: return osDaemonIsEnabled();
    case Launch:
        launch = javaStart();
        return launch ? RESULT_OK : RESULT_FAILED;
    case Status:
    case Compose: break;
    }
    return RESULT_FAILED;
}

// Announce, act, wait, report.  A request that waits for nothing prints its
// own line around the exchange instead (the progress text once the
// connection has been tried).  svcStart looks before it announces, and
// leaves a daemon that already runs alone.
OpResult runVerb(const Verb &verb)
{
    if (verb.action == Compose) {
        const OpResult first = runVerb(*verbOf(verb.first));
        return first == RESULT_OK ? runVerb(*verbOf(verb.then)) : first;
    }
    const DaemonOp says = verb.says != OP_NONE ? verb.says : verb.op;
    if (verb.action == Status)
        return daemonStatus(Messages::Shown);
    if (verb.action == Request && !verb.goal)
        return daemonRequest(says, Messages::Shown);
    const bool alreadyUp = verb.action == Launch && daemonStatus(Messages::Quiet) == RESULT_OK;

    writeInitialMessage(says);
    OpResult result = RESULT_OK;
    if (!alreadyUp) {
        std::optional<JavaLaunch> launch;
        result = act(verb, says, launch);
        // The wait tells whether the change took, whatever the action
        // returned; only a java that did not start leaves nothing to wait for.
        if (verb.goal && (verb.action != Launch || launch)) {
            const OpResult missed = *verb.goal == Up ? RESULT_NOT_RUNNING : RESULT_FAILED;
            result = waitFor(verb, launch) ? RESULT_OK : missed;
        }
    }
    writeFinalMessage(says, result);
    return result;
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
        if (v.usage != Listed)
            continue;
        text += separator;
        text += v.word;
        separator = " | ";
    }
    return text + "\n";
}
