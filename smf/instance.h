// The one service instance the facility knows.
#ifndef SMF_INSTANCE_H
#define SMF_INSTANCE_H

namespace smf {

// True for the daemon's instance name; false for any other text (null
// included).
bool isDaemonInstance(const char *fmri);

}  // namespace smf

#endif
