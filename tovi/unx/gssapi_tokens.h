// Packing of the client's SASL GSSAPI responses into the credential blob.
// Internal to the library; the tests reach it through this header.
#ifndef TOVI_UNX_GSSAPI_TOKENS_H
#define TOVI_UNX_GSSAPI_TOKENS_H

#include <gssapi/gssapi.h>

#include <cstddef>

namespace tovi {

// Every token travels behind its length in exactly this many decimal digits.
inline constexpr int kTokenLengthDigits = 5;
inline constexpr std::size_t kMaxTokenLength = 99999;

// Packs the count tokens, each behind its "%05d" length, and stores the base64
// text of the packed block in *blob.  Returns CREDS_STATUS_FAILED, leaving
// *blob alone, when a token is too long for its length field; otherwise
// CREDS_STATUS_OK, also when memory ran out and *blob stayed as it was.
int encodeGSSAPITokens(const gss_buffer_desc *tokens, int count, char **blob) noexcept;

}  // namespace tovi

#endif
