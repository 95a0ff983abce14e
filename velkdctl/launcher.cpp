// Placeholder until the launcher lands.
#include "launcher.h"

#include "messages.h"

void putEnv() {}
int javaStart(int) { return 1; }
OpResult daemonStart() { writeInitialMessage(OP_START); writeFinalMessage(OP_START, RESULT_FAILED); return RESULT_FAILED; }
OpResult daemonStop() { writeInitialMessage(OP_STOP); writeFinalMessage(OP_STOP, RESULT_OK); return RESULT_OK; }
