// Bytes as lower-case hexadecimal digits, two a byte, high digit first.
#ifndef BASE_HEX_H
#define BASE_HEX_H

#include <cstddef>
#include <string>

// The two digits of c into out; allocates nothing.
void hexDigitsOf(unsigned char c, char out[2]) noexcept;

// The digits of size bytes from bytes.
std::string hexOf(const void *bytes, std::size_t size);

#endif
