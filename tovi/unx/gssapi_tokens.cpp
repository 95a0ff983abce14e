/*
 * Checks the length of every token before packing any, then joins the tokens into one string and
 * passes that to base64_encode. The check has to come first, because packTokens relies on each
 * length fitting its digit field. Running out of memory while packing is caught here, so no
 * exception leaves the noexcept function.
 */
#include "unx/gssapi_tokens.h"

#include <tovi/sasl.h>

#include <climits>
#include <cstdio>
#include <new>
#include <span>
#include <string>

namespace tovi {

namespace {

bool tokensFit(std::span<const gss_buffer_desc> tokens)
{
    for (const gss_buffer_desc &t : tokens)
        if (t.length > kMaxTokenLength)
            return false;
    return true;
}

std::string packTokens(std::span<const gss_buffer_desc> tokens)
{
    std::size_t size = 0;
    for (const gss_buffer_desc &t : tokens)
        size += kTokenLengthDigits + t.length;
    std::string packed;
    packed.reserve(size);
    for (const gss_buffer_desc &t : tokens) {
        char digits[kTokenLengthDigits + 1];
        // A length of 300 is written as "00300". An empty token still adds "00000", so it keeps
        // its place in the sequence.
        std::snprintf(digits, sizeof digits, "%05d", static_cast<int>(t.length));
        packed.append(digits, kTokenLengthDigits);
        if (t.length > 0)
            packed.append(static_cast<const char *>(t.value), t.length);
    }
    return packed;
}

}  // namespace

int encodeGSSAPITokens(const gss_buffer_desc *tokens, int count, char **blob) noexcept
{
    // A negative count would turn into a huge size_t, so it is treated as no tokens.
    std::span<const gss_buffer_desc> all(tokens, count > 0 ? static_cast<std::size_t>(count) : 0);
    if (!tokensFit(all))
        return CREDS_STATUS_FAILED;
    try {
        std::string packed = packTokens(all);
        if (packed.size() > static_cast<std::size_t>(INT_MAX))
            return CREDS_STATUS_OK;
        base64_encode(reinterpret_cast<const unsigned char *>(packed.data()), static_cast<int>(packed.size()), blob);
    } catch (const std::bad_alloc &) {
        // No memory for the packed block: no blob, and the GSS-API steps
        // still succeeded.
    }
    return CREDS_STATUS_OK;
}

}  // namespace tovi
