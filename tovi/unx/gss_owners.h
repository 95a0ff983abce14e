// Owners of GSS-API objects: each releases what it holds when it goes, so a
// name, a context or a token is let go on every path.
#ifndef TOVI_UNX_GSS_OWNERS_H
#define TOVI_UNX_GSS_OWNERS_H

#include <gssapi/gssapi.h>

namespace tovi {

class GssName {
public:
    GssName() = default;
    ~GssName() { reset(); }
    GssName(const GssName &) = delete;
    GssName &operator=(const GssName &) = delete;

    gss_name_t get() const { return name_; }
    // The place a GSS-API call stores a new name in; releases the old one.
    gss_name_t *out()
    {
        reset();
        return &name_;
    }
    void reset()
    {
        if (name_ != GSS_C_NO_NAME) {
            OM_uint32 minor = 0;
            gss_release_name(&minor, &name_);
            name_ = GSS_C_NO_NAME;
        }
    }

private:
    gss_name_t name_ = GSS_C_NO_NAME;
};

// Deleted without an output token: nothing is sent to the peer.
class GssContext {
public:
    GssContext() = default;
    ~GssContext() { reset(); }
    GssContext(const GssContext &) = delete;
    GssContext &operator=(const GssContext &) = delete;

    gss_ctx_id_t get() const { return context_; }
    // The handle itself, for calls that create or continue the context.
    gss_ctx_id_t *handle() { return &context_; }
    void reset()
    {
        if (context_ != GSS_C_NO_CONTEXT) {
            OM_uint32 minor = 0;
            gss_delete_sec_context(&minor, &context_, GSS_C_NO_BUFFER);
            context_ = GSS_C_NO_CONTEXT;
        }
    }

private:
    gss_ctx_id_t context_ = GSS_C_NO_CONTEXT;
};

// A buffer that a GSS-API call filled.
class GssBuffer {
public:
    GssBuffer() = default;
    ~GssBuffer() { reset(); }
    GssBuffer(const GssBuffer &) = delete;
    GssBuffer &operator=(const GssBuffer &) = delete;

    const gss_buffer_desc &get() const { return buffer_; }
    gss_buffer_t out()
    {
        reset();
        return &buffer_;
    }
    void reset()
    {
        if (buffer_.value != nullptr || buffer_.length != 0) {
            OM_uint32 minor = 0;
            gss_release_buffer(&minor, &buffer_);
        }
        buffer_.length = 0;
        buffer_.value = nullptr;
    }

private:
    gss_buffer_desc buffer_{0, nullptr};
};

}  // namespace tovi

#endif
