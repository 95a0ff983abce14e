// Prints what the port layer and the facility report of the daemon's
// instance, for the tests to run inside the namespaced systemd.
#include <cstdio>
#include <cstdlib>

#include "libscf.h"
#include <tovi/service.h>

int main()
{
    char *state = smf_get_state("svc:/network/velkd/udp:default");
    std::printf("state=%s\nisServiceEnabled=%d\n", state != nullptr ? state : "(none)", isServiceEnabled());
    std::free(state);
    return 0;
}
