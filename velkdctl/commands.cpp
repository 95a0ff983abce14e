// The command table: the one place that ties a word to its code and its
// operation.  Nothing else compares command words.
#include "commands.h"

#include <cstring>

#include "admin_protocol.h"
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

OpResult statusWithMessages() { return daemonStatus(0); }

struct Command {
    const char *const &word;
    DaemonOp op;
    OpResult (*run)();
};

// Words are matched in this order.
const Command sCommands[] = {
    {sArgChangeDetect, OP_CHANGE_DETECT, daemonChangeDetect},
    {sArgDisable, OP_DISABLE, osDaemonDisable},
    {sArgEnable, OP_ENABLE, osDaemonEnable},
    {sArgIsEnabled, OP_IS_ENABLED, osDaemonIsEnabled},
    {sArgReload, OP_RELOAD, daemonReload},
    {sArgRestart, OP_RESTART, daemonRestart},
    {sArgStart, OP_START, osDaemonStart},
    {sArgStatus, OP_STATUS, statusWithMessages},
    {sArgStop, OP_STOP, osDaemonStop},
    {sArgsvcStart, OP_SVC_START, osDaemonSvcStart},
    {sArgsvcStop, OP_SVC_STOP, osDaemonSvcStop},
};

}  // namespace

DaemonOp stringToDaemonOp(const char *word)
{
    for (const Command &c : sCommands)
        if (std::strcmp(word, c.word) == 0)
            return c.op;
    return OP_NONE;
}

OpResult doOp(DaemonOp op)
{
    for (const Command &c : sCommands)
        if (c.op == op)
            return c.run();
    return RESULT_FAILED;
}
