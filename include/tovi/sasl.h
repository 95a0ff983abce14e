/* GSS-API SASL credentials and the base64 encoder.  Include this header on
 * its own: it needs the GSS-API headers, the others do not. */
#ifndef TOVI_SASL_H
#define TOVI_SASL_H

#include <gssapi/gssapi.h>
#include <tovi/export.h>

TOVI_BEGIN_DECLS

enum {
    CREDS_STATUS_OK = 0,
    CREDS_STATUS_FAILED = 2
};

/* The client's three SASL GSSAPI responses for service (the mechanism's
 * default printable name syntax), each behind its length in five decimal
 * digits, as one base64 text.  *status (never null) receives CREDS_STATUS_OK
 * when the GSS-API steps succeeded, CREDS_STATUS_FAILED otherwise.  Returns
 * new text the caller frees, or null: look at the result, not only at the
 * status. */
TOVI_EXPORT char *getSASLCreds(const char *service, int *status) TOVI_NOEXCEPT;

/* The display form of the initiator name of the established context
 * *context, as new text the caller frees, or null. */
TOVI_EXPORT char *getGSSAPISrcName(gss_ctx_id_t *context) TOVI_NOEXCEPT;

/* RFC 4648 base64 of length bytes (length >= 0), "=" padded, no line breaks.
 * Stores new text in *out, which the caller frees, and returns its length;
 * returns -1 and leaves *out alone when memory is exhausted. */
TOVI_EXPORT int base64_encode(const unsigned char *data, int length, char **out) TOVI_NOEXCEPT;

TOVI_END_DECLS

#endif
