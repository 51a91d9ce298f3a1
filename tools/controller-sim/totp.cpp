/*
 * Produces and checks time-based one-time codes. DecodeBase32 turns a base32 secret into raw key
 * bytes. Totp hashes the big-endian step counter with HMAC and truncates the result to a
 * zero-padded decimal code. MatchTotpStep tries the current 30-second step and both neighbours,
 * and VerifyTotp reduces its answer to a yes or no.
 */
#include "totp.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace controller_sim {

bool DecodeBase32(const std::string &text, std::string *bytes)
{
    std::string out;
    // Each character adds five bits, and a byte is emitted once eight are held; the 0xFF mask
    // drops the older bits that shifting pushes high. For "MY", 12 then 24 give 408 over ten bits,
    // so one byte, 102, is emitted and two bits stay. Leftover bits under eight are discarded, and
    // an empty text yields an empty key.
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a';
        } else if (c >= '2' && c <= '7') {
            value = c - '2' + 26;
        } else if (c == '=' || c == ' ' || c == '-') {
            continue;
        } else {
            // *bytes is written only after the whole text has decoded, so on false it keeps its
            // old contents.
            return false;
        }
        buffer = (buffer << 5) | static_cast<uint32_t>(value);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    *bytes = out;
    return true;
}

std::string Totp(const std::string &key, int64_t unix_time, TotpHash hash, int digits,
                 int step_seconds)
{
    // With the default 30-second step, unix time 59 gives counter 1, stored big-endian as seven
    // zero bytes and then 0x01.
    const uint64_t counter = static_cast<uint64_t>(unix_time / step_seconds);
    unsigned char message[8];
    for (int i = 7; i >= 0; --i) {
        message[i] = static_cast<unsigned char>((counter >> ((7 - i) * 8)) & 0xFF);
    }
    const EVP_MD *digest = hash == TotpHash::kSha1     ? EVP_sha1()
                           : hash == TotpHash::kSha256 ? EVP_sha256()
                                                       : EVP_sha512();
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(digest, key.data(), static_cast<int>(key.size()), message, sizeof(message), mac, &length);
    // Dynamic truncation (RFC 4226, 5.3).
    const unsigned offset = mac[length - 1] & 0x0F;
    const uint32_t binary = (static_cast<uint32_t>(mac[offset] & 0x7F) << 24) |
                            (static_cast<uint32_t>(mac[offset + 1]) << 16) |
                            (static_cast<uint32_t>(mac[offset + 2]) << 8) |
                            static_cast<uint32_t>(mac[offset + 3]);
    uint32_t modulus = 1;
    for (int i = 0; i < digits; ++i) {
        modulus *= 10;
    }
    std::string code = std::to_string(binary % modulus);
    // Pads on the left with zeros: a value of 1234 with six digits becomes 001234.
    return std::string(static_cast<size_t>(digits) - code.size(), '0') + code;
}

int64_t MatchTotpStep(const std::string &key, const std::string &code, int64_t unix_time)
{
    constexpr int64_t kStepSeconds = 30;
    int64_t step = -1;
    for (int drift = -1; drift <= 1; ++drift) {
        const int64_t when = unix_time + drift * kStepSeconds;
        const std::string expected = Totp(key, when);
        // Compare every candidate in constant time so timing says nothing.
        const bool matched = expected.size() == code.size() &&
                             CRYPTO_memcmp(expected.data(), code.data(), code.size()) == 0;
        // The loop never stops early, so every candidate costs the same work; when several steps
        // match, the latest one wins.
        step = matched ? when / kStepSeconds : step;
    }
    return step;
}

bool VerifyTotp(const std::string &key, const std::string &code, int64_t unix_time)
{
    return MatchTotpStep(key, code, unix_time) >= 0;
}

} // namespace controller_sim
