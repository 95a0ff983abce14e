#include "hex.h"

void hexDigitsOf(unsigned char c, char out[2]) noexcept
{
    static const char digits[] = "0123456789abcdef";
    out[0] = digits[c >> 4];
    out[1] = digits[c & 15];
}

std::string hexOf(const void *bytes, std::size_t size)
{
    std::string hex(2 * size, '0');
    for (std::size_t i = 0; i < size; ++i)
        hexDigitsOf(static_cast<const unsigned char *>(bytes)[i], &hex[2 * i]);
    return hex;
}
