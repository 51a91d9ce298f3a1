#include "knock_packet.h"

#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace hxwire {
namespace {

constexpr char kKnockMagic[] = "HXK1";
constexpr char kAnswerMagic[] = "HXA1";
constexpr char kUserSalt[] = "hx-knock/v1/user/";
constexpr char kInstallationSalt[] = "hx-knock/v1/installation";

KnockKey Pbkdf2(const std::string &secret, const std::string &salt)
{
    KnockKey key{};
    if (PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()),
                          reinterpret_cast<const unsigned char *>(salt.data()),
                          static_cast<int>(salt.size()), kKnockKeyIterations, EVP_sha256(),
                          static_cast<int>(key.size()), key.data()) != 1) {
        throw std::runtime_error("PBKDF2 failed");
    }
    return key;
}

std::array<unsigned char, kKnockMacSize> Mac(const KnockKey &key, const unsigned char *data,
                                             size_t size)
{
    std::array<unsigned char, kKnockMacSize> mac{};
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data, size, mac.data(),
             &length) == nullptr ||
        length != mac.size()) {
        throw std::runtime_error("HMAC failed");
    }
    return mac;
}

bool MacMatches(const KnockKey &key, const unsigned char *data, size_t size)
{
    if (size < kKnockMacSize) {
        return false;
    }
    const auto expected = Mac(key, data, size - kKnockMacSize);
    return CRYPTO_memcmp(expected.data(), data + size - kKnockMacSize, kKnockMacSize) == 0;
}

void PutUint(std::string *out, uint64_t value, int bytes)
{
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
        out->push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

uint64_t GetUint(const unsigned char *data, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = (value << 8) | data[i];
    }
    return value;
}

void AppendMac(std::string *out, const KnockKey &key)
{
    const auto mac = Mac(key, reinterpret_cast<const unsigned char *>(out->data()), out->size());
    out->append(reinterpret_cast<const char *>(mac.data()), mac.size());
}

} // namespace

KnockKey DeriveUserKnockKey(const std::string &user, const std::string &password)
{
    return Pbkdf2(password, kUserSalt + user);
}

KnockKey DeriveInstallationKnockKey(const std::string &secret)
{
    return Pbkdf2(secret, kInstallationSalt);
}

bool KnockKeyFromHex(const std::string &hex, KnockKey *key)
{
    if (hex.size() != key->size() * 2) {
        return false;
    }
    KnockKey parsed{};
    for (size_t i = 0; i < parsed.size(); ++i) {
        unsigned value = 0;
        for (size_t j = 0; j < 2; ++j) {
            const char c = hex[i * 2 + j];
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        parsed[i] = static_cast<unsigned char>(value);
    }
    *key = parsed;
    return true;
}

std::string KnockKeyToHex(const KnockKey &key)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : key) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0F]);
    }
    return hex;
}

std::string BuildKnock(const KnockPacket &packet, const KnockKey &key)
{
    if (packet.identity.size() > kMaxKnockIdentity) {
        throw std::invalid_argument("knock identity too long");
    }
    std::string out(kKnockMagic, 4);
    out.push_back(static_cast<char>(packet.kind));
    PutUint(&out, static_cast<uint64_t>(packet.timestamp), 8);
    out.append(reinterpret_cast<const char *>(packet.nonce.data()), packet.nonce.size());
    out.push_back(static_cast<char>(packet.identity.size()));
    out += packet.identity;
    AppendMac(&out, key);
    return out;
}

bool ParseKnock(const unsigned char *data, size_t size, KnockPacket *packet)
{
    if (size < kKnockFixedSize || std::memcmp(data, kKnockMagic, 4) != 0) {
        return false;
    }
    const unsigned kind = data[4];
    if (kind < static_cast<unsigned>(KnockKind::kUser) ||
        kind > static_cast<unsigned>(KnockKind::kResume)) {
        return false;
    }
    const size_t identity_size = data[29];
    if (size != kKnockFixedSize + identity_size) {
        return false;
    }
    KnockPacket parsed;
    parsed.kind = static_cast<KnockKind>(kind);
    parsed.timestamp = static_cast<int64_t>(GetUint(data + 5, 8));
    std::memcpy(parsed.nonce.data(), data + 13, parsed.nonce.size());
    parsed.identity.assign(reinterpret_cast<const char *>(data + 30), identity_size);
    if ((parsed.kind == KnockKind::kInstallation) != parsed.identity.empty()) {
        return false;
    }
    *packet = std::move(parsed);
    return true;
}

bool KnockMacMatches(const unsigned char *data, size_t size, const KnockKey &key)
{
    return MacMatches(key, data, size);
}

std::string BuildKnockAnswer(const KnockNonce &nonce, uint16_t open_seconds, const KnockKey &key)
{
    std::string out(kAnswerMagic, 4);
    out.append(reinterpret_cast<const char *>(nonce.data()), nonce.size());
    PutUint(&out, open_seconds, 2);
    AppendMac(&out, key);
    return out;
}

bool CheckKnockAnswer(const unsigned char *data, size_t size, const KnockNonce &nonce,
                      const KnockKey &key, uint16_t *open_seconds)
{
    if (size != kKnockAnswerSize || std::memcmp(data, kAnswerMagic, 4) != 0 ||
        std::memcmp(data + 4, nonce.data(), nonce.size()) != 0 || !MacMatches(key, data, size)) {
        return false;
    }
    *open_seconds = static_cast<uint16_t>(GetUint(data + 20, 2));
    return true;
}

KnockNonce RandomKnockNonce()
{
    KnockNonce nonce{};
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
        throw std::runtime_error("no random bytes for a knock nonce");
    }
    return nonce;
}

} // namespace hxwire
