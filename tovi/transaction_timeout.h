// The bound of every exchange with the daemon, as its settings give it.
#ifndef TOVI_TRANSACTION_TIMEOUT_H
#define TOVI_TRANSACTION_TIMEOUT_H

#include <chrono>

// The transaction timeout, or the default when the store cannot give one,
// so that no wait is ever unbounded.
std::chrono::milliseconds transactionTimeout();

#endif
