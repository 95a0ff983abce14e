// The verb table: the one list of the command words, and what each one does.
// Nothing else compares or lists the words; runVerb carries out a row.  A
// new word is its code (daemon_op.h) and its row here; a row that prints
// finds its texts in the message table (message_table.h), and the table
// does not compile while one lacks them.
#include "commands.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tovi/config.h>

#include "admin_request.h"
#include "daemon_status.h"
#include "deadline.h"
#include "launcher.h"
#include "main_pid.h"
#include "message_table.h"
#include "messages.h"
#include "outcome.h"
#include "reason_line.h"
#include "run_settings.h"
#include "service_lock.h"
#include "service_manager.h"
#include "socket_owner.h"
#include "transaction_timeout.h"

namespace {

// Whether the usage text names a word: svcStart and svcStop belong to the
// service manager's start and stop methods.
enum class Usage { Listed, Unlisted };

// Whether a row, run by root, holds the daemon's service lock: one
// svcStart or svcStop at a time.
enum class Serialised { No, Yes };

// Whether a row that has seen the daemon go down waits then for the unit's
// main process to end as well (svcStop, the unit's stop method).
enum class MainProcess { Left, AwaitedToEnd };

// What a row does, and where it goes.
enum class Action {
    Request,             // to the daemon: the row's request byte
    Enable,              // through the service manager, for good
    Disable,
    EnableUntilReboot,   // through the service manager, until the next boot
    DisableUntilReboot,
    ReadEnabled,         // the instance's "general" "enabled" property
    Launch,              // java, when the daemon is down
    Compose,             // one row, then another if the first went well
};

// What a request's answer comes to for its row: the daemon's answer, and why.
Outcome asAnswered(RequestOutcome answered)
{
    return {answered.result, std::move(answered.why)};
}

// A row of the table: everything in which one word differs from another.
struct Verb {
    const char *word;
    Usage usage = Usage::Listed;
    Serialised serialised = Serialised::No;
    DaemonOp op;
    DaemonOp texts = OP_NONE;          // whose progress and outcome texts the row
                                       // prints, when not its own op's
    DaemonOp request = OP_NONE;        // the byte a Request row sends, when not its op
    RequestWords requestWords{};       // how reason lines name a Request row's
                                       // request: "the stop request"
    Action action;
    Outcome (*reads)(RequestOutcome) = asAnswered;  // what a Request row's answer comes to
    std::optional<DaemonGoal> goal{};  // what the daemon must reach after the action
    int seconds = 0;                   // how long the wait for it may last
    OpResult ownFailure = RESULT_FAILED;  // the result when velkd itself fails before any wait
    DaemonOp first = OP_NONE;          // a composition's two rows
    DaemonOp then = OP_NONE;
    MainProcess mainProcess = MainProcess::Left;
};

using enum Action;
constexpr DaemonGoal Up = DaemonGoal::Up;
constexpr DaemonGoal Down = DaemonGoal::Down;

// Words are matched, and listed in the usage text, in this order.
constexpr Verb sVerbs[] = {
    {.word = "change-detect", .op = OP_CHANGE_DETECT, .requestWords = {"change detection"}, .action = Request,
     .ownFailure = RESULT_NO_CONNECTION},
    {.word = "disable", .op = OP_DISABLE, .action = Disable},
    {.word = "enable", .op = OP_ENABLE, .action = Enable},
    {.word = "is-enabled", .op = OP_IS_ENABLED, .action = ReadEnabled},
    {.word = "reload", .op = OP_RELOAD, .requestWords = {"reload"}, .action = Request, .ownFailure = RESULT_NO_CONNECTION},
    {.word = "restart", .op = OP_RESTART, .action = Compose, .first = OP_STOP, .then = OP_START},
    {.word = "start", .op = OP_START, .action = EnableUntilReboot, .goal = Up, .seconds = 30,
     .ownFailure = RESULT_NOT_RUNNING},
    {.word = "status", .op = OP_STATUS, .requestWords = kStatusRequest, .action = Request,
     .reads = statusShown, .ownFailure = RESULT_NO_CONNECTION},
    {.word = "stop", .op = OP_STOP, .action = DisableUntilReboot, .goal = Down, .seconds = 20},
    {.word = "svcStart", .usage = Usage::Unlisted, .serialised = Serialised::Yes, .op = OP_SVC_START,
     .texts = OP_START, .action = Launch, .goal = Up, .seconds = 30},
    {.word = "svcStop", .usage = Usage::Unlisted, .serialised = Serialised::Yes, .op = OP_SVC_STOP, .texts = OP_STOP,
     .request = OP_STOP, .requestWords = {"stop"}, .action = Request, .goal = Down, .seconds = 20,
     .mainProcess = MainProcess::AwaitedToEnd},
};

// The progress and outcome texts a row prints, and the byte a request row
// sends: its own op's unless the row names another.
constexpr DaemonOp textsOf(const Verb &verb)
{
    return verb.texts != OP_NONE ? verb.texts : verb.op;
}

constexpr DaemonOp requestOf(const Verb &verb)
{
    return verb.request != OP_NONE ? verb.request : verb.op;
}

// Every row but a composition prints texts of the message table, and every
// request row names its request.
constexpr bool complete(const Verb &verb)
{
    if (verb.action == Compose)
        return !hasTexts(textsOf(verb)) && verb.first != OP_NONE && verb.then != OP_NONE;
    return hasTexts(textsOf(verb)) && (verb.action != Request || !verb.requestWords.name.empty());
}

constexpr bool sends(const Verb &verb, DaemonOp byte)
{
    return verb.action == Request && requestOf(verb) == byte;
}

// Reason lines name a request byte by one row's words.
constexpr bool namesItsRequestAlone(const Verb &verb)
{
    return !sends(verb, requestOf(verb)) ||
           std::ranges::count_if(sVerbs, [&verb](const Verb &v) { return sends(v, requestOf(verb)); }) == 1;
}

static_assert(std::ranges::all_of(sVerbs, complete), "a row lacks its texts or its request's name");
static_assert(std::ranges::all_of(sVerbs, namesItsRequestAlone), "two rows send one request byte");

const Verb *verbOf(DaemonOp op)
{
    for (const Verb &v : sVerbs)
        if (v.op == op)
            return &v;
    return nullptr;
}

// The result of a wait that did not see the daemon reach its goal.
OpResult missedResult(const Verb &verb)
{
    return *verb.goal == Up ? RESULT_NOT_RUNNING : RESULT_FAILED;
}

// What a row holds while it runs.
struct Run {
    std::optional<ServiceLock> lock;  // svcStart's and svcStop's, run by root
    std::optional<AdminLink> link;    // a request's link, opened before the progress text
    std::optional<RequestOutcome> look;  // svcStart's look before it announces
    std::optional<Deadline::Clock::time_point> lookedAt;  // when that look began: the
                                      // wait that follows counts it as its first
    std::optional<JavaLaunch> launch;
    std::optional<Deadline> deadline; // the wait's, when it starts before the action:
                                      // svcStop's stop request shares its seconds
    SwitchState change;               // what a switch through the service manager left
    std::optional<Deadline::Clock::time_point> switchedAt;  // when start's or stop's
                                      // switch began: their waits count from then
};

// A step run so that velkd's own failure to go on, memory that ran out
// included, ends the row as any own failure does rather than the process.
template <typename Step>
Outcome guarded(OpResult ownFailure, Step step) noexcept
{
    try {
        return step();
    } catch (const std::bad_alloc &) {
        return {ownFailure, "out of memory"};
    } catch (const std::exception &e) {
        try {
            return {ownFailure, e.what()};
        } catch (...) {
            return {ownFailure, "out of memory"};
        }
    }
}

// The service lock of a serialised row run by root, waited for as long as
// the row's own wait may last; nothing for any other row.
Outcome lockFor(const Verb &verb, Run &run)
{
    if (verb.serialised != Serialised::Yes || ::geteuid() != 0)
        return succeeded();
    run.lock = takeServiceLock(kServiceLockDir, serviceLockName(getDaemonPropertiesDir()),
                               std::chrono::seconds(verb.seconds));
    if (!run.lock->held())
        return failedWith(verb.ownFailure, run.lock->failure);
    return succeeded();
}

// What a row does before its progress text: settings that could not be
// read end it, having done nothing; a request that waits for nothing tries
// the connection first; svcStart looks at the daemon.  A composition's own
// rows see to their settings themselves.
Outcome prepare(const Verb &verb, Run &run)
{
    if (verb.action != Compose)
        if (std::optional<std::string> unread = runSettingsUnread())
            return failedWith(verb.ownFailure, std::move(*unread));
    if (Outcome locked = lockFor(verb, run); !locked.ok())
        return locked;
    if (verb.action == Request && !verb.goal)
        run.link.emplace();
    if (verb.action == Launch) {
        run.lookedAt = Deadline::Clock::now();
        run.look = lookAtDaemon();
    }
    return succeeded();
}

// A request followed by a wait (svcStop's stop) is made within the wait's
// seconds, which start with it.
Outcome request(const Verb &verb, Run &run)
{
    if (verb.goal && !run.link)
        run.deadline.emplace(std::chrono::seconds(verb.seconds));
    AdminLink link = run.link ? std::move(*run.link) : AdminLink(run.deadline.value_or(Deadline::never()));
    return verb.reads(link.request(requestOf(verb), verb.requestWords));
}

// "user root", or "uid 1234" for a user without a name.
std::string userText(uid_t uid)
{
    const passwd *user = ::getpwuid(uid);
    return user != nullptr ? std::string("user ") + user->pw_name : "uid " + std::to_string(uid);
}

// Who holds the daemon's ports, as far as velkd can tell: " (PID 1234,
// user root)", or "".  The daemon's end of the look's connection names the
// user first; without one (no admin port took it), the daemon's UDP port
// does.  The PID is named where velkd may look at the holder's descriptors:
// the connection's end is closed by now, and the UDP socket, held as long as
// its holder runs, names it then.
std::string holderText(const RequestOutcome &look)
{
    const std::optional<SocketOwner> udp = udpPortOwner(getDaemonPort());
    const std::optional<SocketOwner> owner = look.owner ? look.owner : udp;
    if (!owner)
        return "";
    pid_t pid = socketHolder(owner->inode);
    if (pid <= 0 && udp && udp->uid == owner->uid)
        pid = socketHolder(udp->inode);
    std::string text = " (";
    if (pid > 0)
        text += "PID " + std::to_string(pid) + ", ";
    return text + userText(owner->uid) + ")";
}

// A start through the service manager that failed while something holds the
// daemon's UDP port: the unit's method may not have seen the holder's PID
// (a unit with ProtectProc=invisible hides the other processes from it, a
// User= unit their descriptors); velkd, outside the unit, names it where it
// may and the reason does not already.
Outcome namingThePortsHolder(Outcome outcome)
{
    const int port = getDaemonPort();
    const std::optional<SocketOwner> udp = udpPortOwner(port);
    const pid_t pid = udp ? socketHolder(udp->inode) : -1;
    const std::string named = "PID " + std::to_string(pid);
    if (pid <= 0 || outcome.why.find(named + ",") != std::string::npos)
        return outcome;
    if (!outcome.why.empty())
        outcome.why += " ";
    outcome.why += named + " (" + userText(udp->uid) + ") holds the daemon's UDP port " + std::to_string(port) + ".";
    return outcome;
}

// Run by the service manager as the unit's start method, svcStart must not
// leave the unit without a process of its own beside a daemon that was
// there already: the service manager would then stop the unit, and with it
// that daemon.  It fails instead, and says how the unit can have the port:
// a daemon is handed over by its own stop; whatever else holds its ports
// does not take the stop request, and must be ended, or the daemon given
// another port.
Outcome notTheServicesDaemon(const RequestOutcome &look)
{
    if (look.daemonSeen())
        return failedWith(RESULT_FAILED, "a daemon that the service manager did not start answers" + holderText(look) +
                                             "; to run the daemon as the service: 'velkd svcStop', then 'velkd start'");
    return failedWith(RESULT_FAILED, "something that the service manager did not start holds the daemon's ports" +
                                         holderText(look) +
                                         "; end it, or give the daemon another DaemonPort, then 'velkd start'");
}

// svcStart: java is launched only when the daemon is down.  One that holds
// its ports is there already (a second java would fight it for its ports
// and data): the wait then sees whether it comes to answer.
Outcome launchUnlessUp(Run &run)
{
    std::string why;
    const std::optional<bool> asMethod = osRunningAsMethod(why);
    if (!asMethod)
        return failedWith(RESULT_FAILED, why);
    const RequestOutcome &look = *run.look;
    if (look.reach == Reach::OwnFailure)
        return failedWith(RESULT_FAILED, look.why);
    if (!look.plainlyDown())
        return *asMethod ? notTheServicesDaemon(look) : succeeded();
    JavaStart started = javaStart(*asMethod ? LaunchedBy::ServiceManager : LaunchedBy::Hand);
    run.launch = std::move(started.launch);
    return std::move(started.outcome);
}

OpResult runVerb(const Verb &verb);

// restart: the stop's line, and the start's when the stop went well.
Outcome compose(const Verb &verb)
{
    const OpResult first = runVerb(*verbOf(verb.first));
    return {first == RESULT_OK ? runVerb(*verbOf(verb.then)) : first};
}

// start's and stop's switch is part of their wait: its calls take at most
// the transaction timeout and the row's seconds, and the wait's seconds
// count from its beginning.
std::chrono::milliseconds switchTimeout(const Verb &verb, Run &run)
{
    run.switchedAt = Deadline::Clock::now();
    return std::min<std::chrono::milliseconds>(transactionTimeout(), std::chrono::seconds(verb.seconds));
}

// What is left of within, counted from when the row's switch began.
std::chrono::milliseconds leftOf(std::chrono::milliseconds within, const Run &run)
{
    if (!run.switchedAt)
        return within;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline::Clock::now() - *run.switchedAt);
    return std::max(within - spent, std::chrono::milliseconds(0));
}

// The row's action, once it has been announced.
Outcome act(const Verb &verb, Run &run)
{
    switch (verb.action) {
    case Request: return request(verb, run);
    case Enable: return osEnabler(Switch::On, Lasting::ForGood, run.change, transactionTimeout());
    case Disable: return osEnabler(Switch::Off, Lasting::ForGood, run.change, transactionTimeout());
    case EnableUntilReboot:
        return osEnabler(Switch::On, Lasting::UntilReboot, run.change, switchTimeout(verb, run));
    case DisableUntilReboot:
        return osEnabler(Switch::Off, Lasting::UntilReboot, run.change, switchTimeout(verb, run));
    case ReadEnabled: return osDaemonIsEnabled(transactionTimeout());
    case Launch: return launchUnlessUp(run);
    case Compose: return compose(verb);
    }
    return {RESULT_FAILED};
}

// What ends a wait early: a launched java that has died, or a unit whose
// job has failed since.
WaitCheck earlyEnd(const Verb &verb, Run &run)
{
    if (run.launch)
        return [&run]() -> std::optional<std::string> {
            if (run.launch->alive())
                return std::nullopt;
            return run.launch->endText();
        };
    if (run.change.accepted())
        return [&verb, &run] { return osInstanceFailed(*verb.goal, run.change, transactionTimeout()); };
    return {};
}

// A wait that missed its goal after an action that had failed: the
// action's cause first, then what the wait saw, nothing of it repeated that
// only says the same (svcStop's own failure, met again by the wait's first
// look).
Outcome afterFailedAction(OpResult missed, const Outcome &acted, const WaitEnd &end)
{
    if (acted.ok() || acted.why.empty())
        return failedWith(missed, end.why());
    Outcome outcome = failedWith(missed, acted.why);
    if (end.why() == acted.why)
        return outcome;
    return outcome.adding(end.lastLook == acted.why ? end.summary : end.why());
}

// A change through the service manager that it accepted is followed to the
// end of its job, as systemctl does: a start within the row's seconds, a
// stop as long as the unit's own stop timeouts allow.  Then the daemon must
// answer as the goal says.
Outcome followChange(const Verb &verb, Run &run)
{
    const auto seconds = std::chrono::seconds(verb.seconds);
    const auto within = *verb.goal == Down ? osStopBound(run.change, seconds, transactionTimeout()) : seconds;
    const Deadline jobDeadline{leftOf(within, run)};
    return osFollowChange(*verb.goal, jobDeadline, run.change, missedResult(verb), transactionTimeout());
}

// Waits for the daemon to reach the row's goal within its seconds, counted
// from the row's switch, from the request that came before (svcStop's), or
// from now, and at least one look.  A change through the service manager is
// followed first; one the service manager refused, or could not be asked
// for, leaves the daemon's answer alone to decide, with the refusal as the
// first cause.  A missing or masked unit can bring nothing: that ends the
// wait at once.
Outcome waitFor(const Verb &verb, Run &run, const Outcome &acted)
{
    const Deadline deadline = run.deadline.value_or(Deadline{leftOf(std::chrono::seconds(verb.seconds), run)});
    if (run.change.noSuchUnit)
        return failedWith(missedResult(verb), acted.why);
    if (run.change.accepted())
        if (Outcome followed = followChange(verb, run); !followed.ok())
            return *verb.goal == Up ? namingThePortsHolder(std::move(followed)) : followed;
    const WaitEnd end = daemonWaitStatus(*verb.goal, deadline, earlyEnd(verb, run), run.lookedAt);
    if (end.kind == WaitEnd::Reached) {
        if (verb.mainProcess == MainProcess::AwaitedToEnd)
            awaitUnitMainProcess(deadline);
        return succeeded();
    }
    if (run.change.accepted() && *verb.goal == Down)
        return failedWith(missedResult(verb), "the service stopped, but " + end.why());
    return afterFailedAction(missedResult(verb), acted, end);
}

// Whether the row's wait follows its action: a row with a goal waits once
// the action has come to its end, whatever it returned.  svcStart waits only
// for the java it launched, or for a daemon that holds its ports and does
// not answer yet: one that answers as running is up already, and a launch
// that failed brings nothing.
bool waitsAfter(const Verb &verb, const Run &run, const Outcome &acted)
{
    if (!verb.goal)
        return false;
    if (run.look)
        return acted.ok() && !run.look->running();
    return true;
}

// The row's result shown: the outcome text, the reason line when the
// outcome is not a success and there is something to say, and the exit
// status.  A row without texts of its own (restart) prints nothing.
OpResult report(const Verb &verb, const Outcome &outcome)
{
    const DaemonOp texts = textsOf(verb);
    writeFinalMessage(texts, outcome.result);
    if (!tellsSuccess(texts, outcome.result) && !outcome.why.empty())
        writeReasonLine(outcome.why);
    return exitStatusOf(texts, outcome.result);
}

// Lock and prepare, announce, act, wait, report.  A lock not had in time
// fails the row before it has done anything.
OpResult runVerb(const Verb &verb)
{
    Run run;
    const Outcome prepared = guarded(verb.ownFailure, [&] { return prepare(verb, run); });
    writeInitialMessage(textsOf(verb));
    if (!prepared.ok())
        return report(verb, prepared);
    // An action that could not come to its end, for velkd's own failure,
    // ends the row with that failure.
    bool cameToItsEnd = false;
    Outcome outcome = guarded(verb.ownFailure, [&] {
        Outcome acted = act(verb, run);
        cameToItsEnd = true;
        return acted;
    });
    if (cameToItsEnd && waitsAfter(verb, run, outcome))
        outcome = guarded(missedResult(verb), [&] { return waitFor(verb, run, outcome); });
    return report(verb, outcome);
}

}  // namespace

DaemonOp stringToDaemonOp(const char *word)
{
    for (const Verb &v : sVerbs)
        if (std::strcmp(word, v.word) == 0)
            return v.op;
    return OP_NONE;
}

RequestWords requestWordsOf(DaemonOp byte)
{
    for (const Verb &v : sVerbs)
        if (sends(v, byte))
            return v.requestWords;
    return {"unknown", "failure"};
}

OpResult doOp(DaemonOp op)
{
    const Verb *verb = verbOf(op);
    return verb != nullptr ? runVerb(*verb) : RESULT_FAILED;
}

void writeUsage()
{
    // One write, as the text is one line.
    char text[256] = "Usage: velkd";
    std::size_t n = std::strlen(text);
    const auto append = [&text, &n](std::string_view piece) {
        const std::size_t fits = std::min(piece.size(), sizeof text - 1 - n);
        std::memcpy(text + n, piece.data(), fits);
        n += fits;
        text[n] = '\0';
    };
    const char *separator = " ";
    for (const Verb &v : sVerbs) {
        if (v.usage != Usage::Listed)
            continue;
        append(separator);
        append(v.word);
        separator = " | ";
    }
    append("\n");
    std::fputs(text, stderr);
}
