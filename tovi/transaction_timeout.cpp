#include "transaction_timeout.h"

#include <tovi/config.h>

#include "config_defaults.h"

std::chrono::milliseconds transactionTimeout()
{
    int timeout = getTransactionTimeout();
    return std::chrono::milliseconds(timeout < 0 ? tovi::sDefaultTransactionTimeout : timeout);
}
