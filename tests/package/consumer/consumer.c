/* A C program built against an installed tovi, without the GSS-API headers:
 * reads a setting, the install directory and a timestamp, encodes a text in
 * base64, and frees what it owns. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tovi/tovi.h>

int main(void)
{
    int port = getDaemonPort();
    const char *installDir = getDaemonInstallDir();
    char *stamp = getTimestamp();
    char *encoded = NULL;
    int length = base64_encode((const unsigned char *)"tovi", 4, &encoded);
    int ok = port > 0 && installDir != NULL && stamp != NULL && strlen(stamp) == 15 && stamp[14] == 'Z' &&
             length == 8 && encoded != NULL && strcmp(encoded, "dG92aQ==") == 0;

    printf("port %d\n", port);
    printf("install %s\n", installDir != NULL ? installDir : "(null)");
    printf("timestamp %s\n", stamp != NULL ? stamp : "(null)");
    printf("base64 %s\n", encoded != NULL ? encoded : "(null)");
    free(stamp);
    free(encoded);
    return ok ? 0 : 1;
}
