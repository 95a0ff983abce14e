// A look at the default credential cache with the Kerberos library's own
// calls: its name, its type and, for a file, the file and its principal.
#include "unx/ccache_check.h"

#include <krb5/krb5.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

// A Kerberos context for one scope.
class Krb5Context {
public:
    Krb5Context() { ok_ = krb5_init_context(&context_) == 0; }
    ~Krb5Context()
    {
        if (ok_)
            krb5_free_context(context_);
    }
    Krb5Context(const Krb5Context &) = delete;
    Krb5Context &operator=(const Krb5Context &) = delete;

    bool ok() const { return ok_; }
    krb5_context get() const { return context_; }

private:
    krb5_context context_ = nullptr;
    bool ok_ = false;
};

// A resolved credential cache for one scope; resolving opens nothing.
class Krb5Cache {
public:
    Krb5Cache(const Krb5Context &context, const char *name) : context_(context)
    {
        if (krb5_cc_resolve(context_.get(), name, &cache_) != 0)
            cache_ = nullptr;
    }
    ~Krb5Cache()
    {
        if (cache_ != nullptr)
            krb5_cc_close(context_.get(), cache_);
    }
    Krb5Cache(const Krb5Cache &) = delete;
    Krb5Cache &operator=(const Krb5Cache &) = delete;

    krb5_ccache get() const { return cache_; }

private:
    const Krb5Context &context_;
    krb5_ccache cache_ = nullptr;
};

// A FILE cache: absent is left to GSS-API; present, it must be a regular
// file that the Kerberos library reads a principal from.
bool fileCacheUsable(const Krb5Context &context, const Krb5Cache &cache)
{
    const char *path = krb5_cc_get_name(context.get(), cache.get());
    if (path == nullptr)
        return true;
    struct stat st {};
    if (::stat(path, &st) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    if (!S_ISREG(st.st_mode))
        return false;
    krb5_principal principal = nullptr;
    if (krb5_cc_get_principal(context.get(), cache.get(), &principal) != 0)
        return false;
    krb5_free_principal(context.get(), principal);
    return true;
}

}  // namespace

bool tovi::defaultCredentialCacheUsable() noexcept
{
    Krb5Context context;
    // Without a context of its own, GSS-API finds what is wrong itself.
    if (!context.ok())
        return true;
    const char *name = krb5_cc_default_name(context.get());
    if (name == nullptr || *name == '\0')
        return false;
    Krb5Cache cache(context, name);
    if (cache.get() == nullptr)
        return true;
    const char *type = krb5_cc_get_type(context.get(), cache.get());
    if (type == nullptr || std::strcmp(type, "FILE") != 0)
        return true;
    return fileCacheUsable(context, cache);
}
