/* GSS-API SASL credentials, with the base64 encoder they are written in.
 * Include this header on its own: it needs the GSS-API headers, the others do
 * not (<tovi/base64.h> alone declares the encoder). */
#ifndef TOVI_SASL_H
#define TOVI_SASL_H

#include <gssapi/gssapi.h>
#include <tovi/base64.h>
#include <tovi/export.h>

TOVI_BEGIN_DECLS

enum {
    CREDS_STATUS_OK = 0,
    CREDS_STATUS_FAILED = 2
};

/* The client's three SASL GSSAPI responses for service (the mechanism's
 * default printable name syntax), each behind its length in five decimal
 * digits, as one base64 text.  *status (never null) receives CREDS_STATUS_OK
 * when the GSS-API steps succeeded, CREDS_STATUS_FAILED otherwise; service
 * may be null, which fails.  Returns new text the caller frees, or null:
 * look at the result, not only at the status.
 *
 * An empty KRB5CCNAME, and a FILE: cache that is no regular file or holds
 * no principal, fail before GSS-API is asked.  The call may block while the
 * Kerberos library asks the KDC, within that library's bounds (tens of
 * seconds), not the transaction timeout.  The blob asks for no security
 * layer and is a bearer credential: send it only over a protected
 * connection. */
TOVI_EXPORT char *getSASLCreds(const char *service, int *status) TOVI_NOEXCEPT;

/* The display form of the initiator name of the established context
 * *context, as new text the caller frees, or null; context may be null,
 * which gives null. */
TOVI_EXPORT char *getGSSAPISrcName(gss_ctx_id_t *context) TOVI_NOEXCEPT;

TOVI_END_DECLS

#endif
