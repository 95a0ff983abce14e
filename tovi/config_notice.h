// Who hears of a properties file that is there and is not read.  velkd says
// so on its standard error; the shared library sets no one, so a program
// using it hears nothing and the defaults apply as before.
#ifndef TOVI_CONFIG_NOTICE_H
#define TOVI_CONFIG_NOTICE_H

namespace tovi {

// path could not be read for why (a constant or a text of the C library's).
// Called during a load, with the configuration lock held: it must not call
// an accessor of the store.
using PassedOverNotice = void (*)(const char *path, const char *why) noexcept;

// Sets who is told; null tells no one.  Set before the first accessor call.
void setPassedOverNotice(PassedOverNotice notice) noexcept;

}  // namespace tovi

#endif
