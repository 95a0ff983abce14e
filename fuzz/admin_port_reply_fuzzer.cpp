// Arbitrary reply datagrams from the daemon's UDP port.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "admin_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy, so that any read past the datagram is caught.
    std::vector<char> reply(data, data + size);
    int port = parseAdminPortReply(reply.data(), reply.size());
    bool acceptable = size > 1 && reply[std::min<size_t>(size, 6) - 1] == '\0';
    if (!acceptable && port != -1)
        std::abort();
    return 0;
}
