// The client's side of the SASL GSSAPI mechanism made in one go: the initial
// response, the empty reply that ends the context establishment and the
// wrapped security-layer reply, packed into one base64 credential blob.
#include <tovi/sasl.h>

#include "unx/ccache_check.h"
#include "unx/gss_owners.h"
#include "unx/gssapi_tokens.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace {

using tovi::GssBuffer;
using tovi::GssContext;
using tovi::GssName;

// No security layer, and the largest message the client takes is 65536
// bytes (01 00 00); no authorization identity follows.
constexpr std::array<unsigned char, 4> kSecurityLayerReply{0x01, 0x01, 0x00, 0x00};

// The name is read in the mechanism's default printable syntax, not as a
// host-based service name.
void getTargetService(const char *service, GssName &name, int *status)
{
    if (service == nullptr) {
        *status = CREDS_STATUS_FAILED;
        return;
    }
    OM_uint32 minor = 0;
    gss_buffer_desc text{std::strlen(service), const_cast<char *>(service)};
    OM_uint32 major = gss_import_name(&minor, &text, GSS_C_NO_OID, name.out());
    *status = major == GSS_S_COMPLETE ? CREDS_STATUS_OK : CREDS_STATUS_FAILED;
}

// Nothing comes back from the server before the blob is used, so the context
// has to be complete after this one call.
void initGSSAPIContext(const char *service, GssContext &context, GssBuffer &token, int *status)
{
    GssName target;
    getTargetService(service, target, status);
    if (*status != CREDS_STATUS_OK)
        return;
    OM_uint32 minor = 0;
    OM_uint32 retFlags = 0;
    OM_uint32 major = gss_init_sec_context(&minor, GSS_C_NO_CREDENTIAL, context.handle(), target.get(),
                                           GSS_C_NO_OID, 0, 0, GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER,
                                           nullptr, token.out(), &retFlags, nullptr);
    *status = major == GSS_S_COMPLETE ? CREDS_STATUS_OK : CREDS_STATUS_FAILED;
}

void writeGSSAPIAuthId(const GssContext &context, GssBuffer &token, int *status)
{
    *status = CREDS_STATUS_FAILED;
    std::array<unsigned char, 4> cleartext = kSecurityLayerReply;
    gss_buffer_desc input{cleartext.size(), cleartext.data()};
    OM_uint32 minor = 0;
    int confState = 0;
    OM_uint32 major = gss_wrap(&minor, context.get(), 0, GSS_C_QOP_DEFAULT, &input, &confState, token.out());
    if (major == GSS_S_COMPLETE)
        *status = CREDS_STATUS_OK;
}

char *makeSASLCreds(const char *service, int *status)
{
    if (!tovi::defaultCredentialCacheUsable()) {
        *status = CREDS_STATUS_FAILED;
        return nullptr;
    }
    GssContext context;
    GssBuffer initialResponse;
    GssBuffer securityLayerReply;
    initGSSAPIContext(service, context, initialResponse, status);
    if (*status != CREDS_STATUS_OK)
        return nullptr;
    writeGSSAPIAuthId(context, securityLayerReply, status);
    if (*status != CREDS_STATUS_OK)
        return nullptr;
    const std::array<gss_buffer_desc, 3> tokens{initialResponse.get(), gss_buffer_desc{0, nullptr},
                                                securityLayerReply.get()};
    char *blob = nullptr;
    *status = tovi::encodeGSSAPITokens(tokens.data(), static_cast<int>(tokens.size()), &blob);
    return blob;
}

}  // namespace

extern "C" char *getSASLCreds(const char *service, int *status) noexcept
{
    try {
        return makeSASLCreds(service, status);
    } catch (...) {
        *status = CREDS_STATUS_FAILED;
        return nullptr;
    }
}

extern "C" char *getGSSAPISrcName(gss_ctx_id_t *context) noexcept
{
    if (context == nullptr)
        return nullptr;
    OM_uint32 minor = 0;
    GssName source;
    if (gss_inquire_context(&minor, *context, source.out(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) !=
        GSS_S_COMPLETE)
        return nullptr;
    GssBuffer display;
    if (gss_display_name(&minor, source.get(), display.out(), nullptr) != GSS_S_COMPLETE)
        return nullptr;
    const gss_buffer_desc &text = display.get();
    char *copy = static_cast<char *>(std::malloc(text.length + 1));
    if (copy == nullptr)
        return nullptr;
    // Up to the text's length and no further than an earlier NUL.
    const char *chars = static_cast<const char *>(text.value);
    std::size_t n = chars == nullptr ? 0 : strnlen(chars, text.length);
    std::memcpy(copy, chars == nullptr ? "" : chars, n);
    copy[n] = '\0';
    return copy;
}
