// base64_encode of arbitrary bytes, checked by decoding the text back with
// a decoder that shares no code with the encoder.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <tovi/base64.h>

#include "support/base64_decoder.h"  // the tests' decoder

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char *text = nullptr;
    int length = base64_encode(data, static_cast<int>(size), &text);
    if (length < 0 || text == nullptr || static_cast<size_t>(length) != 4 * ((size + 2) / 3) ||
        std::string_view(text).size() != static_cast<size_t>(length))
        std::abort();
    auto decoded = testing_base64::decode(text);
    if (!decoded || *decoded != std::string(reinterpret_cast<const char *>(data), size))
        std::abort();
    std::free(text);
    return 0;
}
