/* getSASLCreds called a few times in one process, for a test that runs it
 * in a process of its own (under valgrind, say): the Kerberos library's
 * faults behind a broken credential cache show from the second call on.
 * Exits 0 when every call failed as it should, with CREDS_STATUS_FAILED and
 * no blob, and 1 otherwise. */
#include <stdlib.h>
#include <tovi/sasl.h>

int main(int argc, char **argv)
{
    const char *service = argc > 1 ? argv[1] : NULL;
    int failedAsTheyShould = 1;
    for (int call = 0; call < 3; ++call) {
        int status = -1;
        char *blob = getSASLCreds(service, &status);
        failedAsTheyShould = failedAsTheyShould && status == CREDS_STATUS_FAILED && blob == NULL;
        free(blob);
    }
    return failedAsTheyShould ? 0 : 1;
}
