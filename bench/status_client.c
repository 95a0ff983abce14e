/* The floor of `velkd status`: the same admin exchange with the daemon and
 * nothing else (no properties files, no checks beyond the protocol's own).
 * Usage: status_client DAEMON_PORT */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

/* Waits up to 10 seconds. A closed or failed connection also counts as readable, so callers still
   check what recv returns. */
static int readable(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 10000) == 1;
}

/* Returns -1 on any failure. The reply is decimal text with its terminating zero, at most five
   digits and the zero, as in 65535; one without the zero is refused because atoi would run past
   it. */
static int admin_port(int daemon_port) {
    struct sockaddr_in a = {0};
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)daemon_port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    char q = 1, reply[6];
    ssize_t n = -1;
    if (s >= 0 && connect(s, (struct sockaddr *)&a, sizeof a) == 0 && send(s, &q, 1, 0) == 1 && readable(s))
        n = recv(s, reply, sizeof reply, 0);
    if (s >= 0) close(s);
    return n > 1 && reply[n - 1] == 0 ? atoi(reply) : -1;
}

/* Each step must succeed before the next; any failure jumps to the shared close with ok still 0. */
static int status(int port) {
    struct sockaddr_in a = {0};
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int s = socket(AF_INET, SOCK_STREAM, 0), ok = 0;
    char b, path[1024], token[20] = {0};
    size_t len = 0;
    if (s < 0 || connect(s, (struct sockaddr *)&a, sizeof a) != 0) goto out;
    if (!readable(s) || recv(s, &b, 1, 0) != 1 || b != 1) goto out;
    for (;;) {
        /* A path that fills all 1024 bytes without a terminating zero is given up. */
        if (len == sizeof path || !readable(s) || recv(s, &b, 1, 0) != 1) goto out;
        path[len++] = b;
        if (b == 0) break;
    }
    int f = open(path, O_RDONLY);
    if (f < 0) goto out;
    ssize_t got = read(f, token, sizeof token);
    close(f);
    /* Always sends 20 bytes; a shorter token file leaves zeros at the end. */
    if (got <= 0 || send(s, token, sizeof token, 0) != sizeof token) goto out;
    if (!readable(s) || recv(s, &b, 1, 0) != 1 || b != 0) goto out;
    b = 9;
    if (send(s, &b, 1, 0) != 1 || !readable(s) || recv(s, &b, 1, 0) != 1) goto out;
    ok = b == 0;
out:
    if (s >= 0) close(s);
    return ok;
}

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    int port = admin_port(atoi(argv[1]));
    /* A failed port lookup gives -1 and skips the TCP exchange. */
    int running = port > 0 && status(port);
    fputs(running ? "Running\n" : "Not running\n", stdout);
    return running ? 0 : 3;
}
