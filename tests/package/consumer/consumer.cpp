// A C++ program built against an installed tovi, the GSS-API header included.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <tovi/sasl.h>
#include <tovi/tovi.h>

namespace {
struct FreeText {
    void operator()(char *p) const { std::free(p); }
};
using Text = std::unique_ptr<char, FreeText>;
}  // namespace

int main()
{
    const int port = getDaemonPort();
    const char *installDir = getDaemonInstallDir();
    const Text stamp(getTimestamp());
    char *encoded = nullptr;
    // Four bytes fill one group of three and start a second, so the text has 2 * 4 = 8 characters,
    // the last two of them padding: "dG92aQ==".
    const int length = base64_encode(reinterpret_cast<const unsigned char *>("tovi"), 4, &encoded);
    const Text base64(encoded);

    std::printf("port %d\n", port);
    std::printf("install %s\n", installDir != nullptr ? installDir : "(null)");
    std::printf("timestamp %s\n", stamp ? stamp.get() : "(null)");
    std::printf("base64 %s\n", base64 ? base64.get() : "(null)");
    // The null tests stand before strlen and strcmp, which must not be given a null pointer. The
    // values are printed first, so a failing run still shows which one was wrong.
    const bool ok = port > 0 && installDir != nullptr && stamp && std::strlen(stamp.get()) == 15 &&
                    length == 8 && base64 && std::strcmp(base64.get(), "dG92aQ==") == 0;
    return ok ? 0 : 1;
}
