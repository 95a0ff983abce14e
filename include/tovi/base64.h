/* The base64 encoder: needs no header beyond this one. */
#ifndef TOVI_BASE64_H
#define TOVI_BASE64_H

#include <tovi/export.h>

TOVI_BEGIN_DECLS

/* RFC 4648 base64 of length bytes (length >= 0; a negative one counts as 0),
 * "=" padded, no line breaks.  Stores new text in *out, which the caller
 * frees, and returns its length; returns -1 and leaves *out alone when
 * memory is exhausted or length exceeds INT_MAX / 4 * 3, whose text would
 * not fit an int. */
TOVI_EXPORT int base64_encode(const unsigned char *data, int length, char **out) TOVI_NOEXCEPT;

TOVI_END_DECLS

#endif
