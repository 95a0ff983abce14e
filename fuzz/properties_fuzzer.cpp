// Arbitrary bytes as a properties file: through the entry scanner, and then
// through a whole load into the configuration store.
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <tovi/config.h>

#include "support/config_store_hooks.h"
#include "properties_reader.h"

namespace {

// Every entry the scanner reads consumes input, so a file of n bytes ends
// within n + 1 calls; a pair comes with a value, anything else without.
void scanEntries(const uint8_t *data, size_t size)
{
    FILE *stream = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (stream == nullptr)
        return;
    for (size_t calls = 0;; ++calls) {
        if (calls > size + 1)
            std::abort();
        tovi::ConfigKey id = tovi::KEY_UNKNOWN;
        char *value = nullptr;
        int more = tovi::findNextPair(stream, &id, &value);
        if ((id == tovi::KEY_UNKNOWN) != (value == nullptr))
            std::abort();
        std::free(value);
        if (more == 0)
            break;
    }
    std::fclose(stream);
}

const std::string &propertiesDir()
{
    static const std::string dir = [] {
        // In the working directory, which scripts/fuzz.sh keeps in the build tree.
        char pattern[] = "properties-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            std::abort();
        return std::string(pattern);
    }();
    return dir;
}

// The first half as velkd.properties, the rest as os.properties.
void writeFiles(const uint8_t *data, size_t size)
{
    size_t half = size / 2;
    const struct {
        const char *name;
        const uint8_t *bytes;
        size_t length;
    } files[] = {{"/velkd.properties", data, half}, {"/os.properties", data + half, size - half}};
    for (const auto &f : files) {
        FILE *out = std::fopen((propertiesDir() + f.name).c_str(), "wb");
        if (out == nullptr || std::fwrite(f.bytes, 1, f.length, out) != f.length)
            std::abort();
        std::fclose(out);
    }
}

void loadIntoStore(const uint8_t *data, size_t size)
{
    writeFiles(data, size);
    tovi::testing::resetConfigStore();
    tovi::testing::setConfigPropertiesDir(propertiesDir().c_str());
    getDaemonPort();
    if (getTransactionTimeout() < 1000)
        std::abort();
    getDaemonDataDir();
    getDaemonDataDir();  // reads again while no file sets it
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    scanEntries(data, size);
    loadIntoStore(data, size);
    return 0;
}
