/*
 * Draws the requested number of bytes from OpenSSL's generator and writes each as two lower-case
 * hex digits, high nibble first, so 8 bytes give 16 characters.
 */
#include "random_hex.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace controller_sim {

std::string RandomHex(size_t bytes)
{
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(&raw[0]), static_cast<int>(bytes)) != 1) {
        throw std::runtime_error("no random bytes");
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : raw) {
        hex.push_back(kDigits[c >> 4]);
        hex.push_back(kDigits[c & 0x0F]);
    }
    return hex;
}

} // namespace controller_sim
