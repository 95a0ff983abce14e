/* A C program built against an installed tovi: reads a setting, the install
 * directory and a timestamp, and frees what it owns. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tovi/tovi.h>

int main(void)
{
    int port = getDaemonPort();
    const char *installDir = getDaemonInstallDir();
    char *stamp = getTimestamp();
    int ok = port > 0 && installDir != NULL && stamp != NULL && strlen(stamp) == 15 && stamp[14] == 'Z';

    printf("port %d\n", port);
    printf("install %s\n", installDir != NULL ? installDir : "(null)");
    printf("timestamp %s\n", stamp != NULL ? stamp : "(null)");
    free(stamp);
    return ok ? 0 : 1;
}
