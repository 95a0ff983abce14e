// The caller's default credential cache, looked at through the Kerberos
// library before GSS-API is asked to use it.  Internal to the library.
#ifndef TOVI_UNX_CCACHE_CHECK_H
#define TOVI_UNX_CCACHE_CHECK_H

namespace tovi {

// Whether the default credential cache may be handed to GSS-API.  No, for
// an empty cache name, and for a FILE cache that exists but is no regular
// file (a FIFO would hold the call for good) or holds nothing the Kerberos
// library can read a client principal from (an empty file, text, a header
// cut short): GSS-API would walk the cache collection then, and the
// Kerberos library frees a principal it never set there.  A FILE cache
// that does not exist, and every other kind of cache, is left to GSS-API.
bool defaultCredentialCacheUsable() noexcept;

}  // namespace tovi

#endif
