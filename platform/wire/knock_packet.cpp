/*
 * Builds and opens the fixed-size knock datagram and its answer, and derives the keys both use.
 * SealKnock runs on the client: it makes an ephemeral X25519 key and agrees a secret with the
 * controller's public key. SplitKeys turns that secret into a sealing key and an answer key, and
 * SealKnock then fills and proves the inner part, seals it with ChaCha20-Poly1305 and appends
 * mac1. The controller checks in this order: KnockMac1Matches, then OpenKnock, which repeats the
 * agreement with the private key, then KnockProofMatches with the key for the opened kind and
 * identity. BuildKnockAnswer and CheckKnockAnswer use the answer key that each side derived.
 */
#include "knock_packet.h"

#include <cstring>
#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <stdexcept>

namespace hxwire {
namespace {

constexpr char kKnockMagic[] = "HXK2";
constexpr char kAnswerMagic[] = "HXA2";
constexpr size_t kMagicSize = 4;
constexpr size_t kPublicKeySize = 32;
constexpr char kUserSalt[] = "hx-knock/v2/user/";
constexpr char kInstallationLabel[] = "hx-knock/v2/installation";
constexpr char kMac1Label[] = "hx-knock/v2/mac1";
constexpr char kSealSalt[] = "hx-knock/v2/seal";
constexpr char kProofLabel[] = "hx-knock/v2/proof";

// Offsets inside the datagram and the inner part.
constexpr size_t kEphemeralOffset = kMagicSize;
// With the sizes from the header, the inner part starts at byte 36, the tag at 349 and mac1 at
// 365, in a 381-byte datagram.
constexpr size_t kInnerOffset = kEphemeralOffset + kPublicKeySize;
constexpr size_t kTagOffset = kInnerOffset + kKnockInnerSize;
constexpr size_t kMac1Offset = kTagOffset + kKnockTagSize;
constexpr size_t kInnerTime = 1;
constexpr size_t kInnerNonce = 9;
constexpr size_t kInnerIdentityLength = 25;
constexpr size_t kInnerIdentity = 26;
// Within the inner part: kind at 0, time at 1 to 8, nonce at 9 to 24, identity length at 25,
// identity at 26 to 280 and proof at 281 to 312.
constexpr size_t kInnerProof = kInnerIdentity + kMaxKnockIdentity;

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX *context) const { EVP_PKEY_CTX_free(context); }
};

[[noreturn]] void Fail(const char *what)
{
    throw std::runtime_error(std::string("knock: ") + what);
}

const unsigned char *Bytes(const std::string &text)
{
    return reinterpret_cast<const unsigned char *>(text.data());
}

std::array<unsigned char, 32> HmacSha256(const unsigned char *key, size_t key_size,
                                         const unsigned char *data, size_t size)
{
    std::array<unsigned char, 32> mac{};
    unsigned int length = 0;
    // A null return or a short digest both count as failure.
    if (HMAC(EVP_sha256(), key, static_cast<int>(key_size), data, size, mac.data(), &length) ==
            nullptr ||
        length != mac.size()) {
        Fail("HMAC failed");
    }
    return mac;
}

KnockKey Sha256(const std::string &text)
{
    KnockKey digest{};
    SHA256(Bytes(text), text.size(), digest.data());
    return digest;
}

// HKDF-SHA256 (RFC 5869) of the shared secret into the sealing key and the
// answer key. Two HMAC blocks, written out so that no provider lookup sits on
// the controller's per-knock path.
void SplitKeys(const unsigned char *shared, const std::string &info, KnockKey *seal,
               KnockKey *answer)
{
    const std::string salt(kSealSalt);
    // Extract step: the fixed salt keys an HMAC over the 32-byte shared secret, giving the
    // pseudorandom key.
    const auto prk = HmacSha256(Bytes(salt), salt.size(), shared, kPublicKeySize);
    std::string block = info + '\x01';
    // Expand step: T1 = HMAC(prk, info | 01) and T2 = HMAC(prk, T1 | info | 02). T1 becomes the
    // sealing key and T2 the answer key.
    const auto first = HmacSha256(prk.data(), prk.size(), Bytes(block), block.size());
    block.assign(reinterpret_cast<const char *>(first.data()), first.size());
    block += info + '\x02';
    const auto second = HmacSha256(prk.data(), prk.size(), Bytes(block), block.size());
    std::memcpy(seal->data(), first.data(), seal->size());
    std::memcpy(answer->data(), second.data(), answer->size());
}

// X25519 between a private key and a raw public key; false for a public key
// of small order (an all-zero secret).
bool Agree(EVP_PKEY *own, const unsigned char *peer_raw, unsigned char *shared)
{
    // A raw key that OpenSSL rejects leaves `peer` null, which fails the agreement below.
    PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_raw, kPublicKeySize));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> context(EVP_PKEY_CTX_new(own, nullptr));
    size_t length = kPublicKeySize;
    if (!peer || !context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(context.get(), shared, &length) != 1 || length != kPublicKeySize) {
        return false;
    }
    static const unsigned char kZero[kPublicKeySize] = {};
    // CRYPTO_memcmp compares in constant time.
    return CRYPTO_memcmp(shared, kZero, kPublicKeySize) != 0;
}

// ChaCha20-Poly1305 with a zero nonce: every key seals one message only.
bool Seal(bool encrypt, const KnockKey &key, const unsigned char *aad, size_t aad_size,
          const unsigned char *in, size_t size, unsigned char *out, unsigned char *tag)
{
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> context(EVP_CIPHER_CTX_new());
    static const unsigned char kNonce[12] = {};
    int length = 0;
    // When opening, the expected tag is set before any data, and EVP_CipherFinal_ex fails if the
    // ciphertext, the tag or the additional data do not match.
    if (!context ||
        EVP_CipherInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, key.data(), kNonce,
                          encrypt ? 1 : 0) != 1 ||
        (!encrypt &&
         EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, kKnockTagSize, tag) != 1) ||
        EVP_CipherUpdate(context.get(), nullptr, &length, aad, static_cast<int>(aad_size)) != 1 ||
        EVP_CipherUpdate(context.get(), out, &length, in, static_cast<int>(size)) != 1 ||
        EVP_CipherFinal_ex(context.get(), out + length, &length) != 1) {
        return false;
    }
    // Only when sealing is the tag read out, after Final has computed it.
    return !encrypt ||
           EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, kKnockTagSize, tag) == 1;
}

void PutUint(unsigned char *out, uint64_t value, int bytes)
{
    // Writes big-endian: PutUint(out, 0x0102, 2) stores 01 02, the order GetUint reads back.
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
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

std::string ProvenText(const unsigned char *ephemeral, const unsigned char *inner)
{
    std::string text(kProofLabel);
    text.append(reinterpret_cast<const char *>(ephemeral), kPublicKeySize);
    // The proof covers the ephemeral key and the first 281 inner bytes, which is everything before
    // the proof field. Both sides build this text with the same call, so it matches byte for byte.
    text.append(reinterpret_cast<const char *>(inner), kInnerProof);
    return text;
}

std::array<unsigned char, kKnockMac1Size> Mac1(const KnockKey &key, const unsigned char *data)
{
    // mac1 covers the first 365 bytes of the datagram, tag included, and keeps the first 16 bytes
    // of the HMAC.
    const auto full = HmacSha256(key.data(), key.size(), data, kMac1Offset);
    std::array<unsigned char, kKnockMac1Size> mac{};
    std::memcpy(mac.data(), full.data(), mac.size());
    return mac;
}

} // namespace

KnockKey DeriveUserKnockKey(const std::string &user, const std::string &password)
{
    KnockKey key{};
    // The user name is part of the salt, so one password gives different keys for different users.
    const std::string salt = kUserSalt + user;
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), Bytes(salt),
                          static_cast<int>(salt.size()), kUserKeyIterations, EVP_sha256(),
                          static_cast<int>(key.size()), key.data()) != 1) {
        Fail("PBKDF2 failed");
    }
    return key;
}

KnockKey DeriveInstallationKnockKey(const std::string &secret)
{
    return Sha256(std::string(kInstallationLabel) + '\0' + secret);
}

KnockKey DeriveMac1Key(const KnockPublicKey &controller, const std::string &secret)
{
    // The input is the label, a NUL, the controller's 32 raw public key bytes and then the secret,
    // which ties the mac1 key to that controller key.
    return Sha256(
        std::string(kMac1Label) + '\0' +
        std::string(reinterpret_cast<const char *>(controller.data()), controller.size()) + secret);
}

bool KnockKeyFromHex(const std::string &hex, KnockKey *key)
{
    if (hex.size() != key->size() * 2) {
        return false;
    }
    // Digits are parsed into a temporary, so a bad digit leaves the target key as it was. Either
    // case is accepted: "0aF3…" gives 0x0a, 0xf3 and so on.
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
        // The high nibble comes first, in lower-case digits: byte 0xa5 gives "a5", which
        // KnockKeyFromHex reads back.
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0F]);
    }
    return hex;
}

std::string SealKnock(const KnockPacket &packet, const KnockKey &proof_key,
                      const KnockPublicKey &controller, const KnockKey &mac1_key,
                      KnockKey *answer_key)
{
    // The identity must fit the 255-byte field and its one-byte length.
    if (packet.identity.size() > kMaxKnockIdentity) {
        throw std::invalid_argument("knock identity too long");
    }
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> generator(
        EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    EVP_PKEY *raw_ephemeral = nullptr;
    if (!generator || EVP_PKEY_keygen_init(generator.get()) != 1 ||
        EVP_PKEY_keygen(generator.get(), &raw_ephemeral) != 1) {
        Fail("no ephemeral key");
    }
    PkeyPtr ephemeral(raw_ephemeral);
    // The datagram is built in place at its fixed size, and each region is written below.
    std::string out(kKnockSize, '\0');
    auto *bytes = reinterpret_cast<unsigned char *>(&out[0]);
    std::memcpy(bytes, kKnockMagic, kMagicSize);
    size_t length = kPublicKeySize;
    unsigned char shared[kPublicKeySize];
    // The ephemeral public key is written straight into bytes 4 to 35, then agreed with the
    // controller's key.
    if (EVP_PKEY_get_raw_public_key(ephemeral.get(), bytes + kEphemeralOffset, &length) != 1 ||
        !Agree(ephemeral.get(), controller.data(), shared)) {
        Fail("key agreement failed");
    }
    unsigned char inner[kKnockInnerSize] = {};
    inner[0] = static_cast<unsigned char>(packet.kind);
    PutUint(inner + kInnerTime, static_cast<uint64_t>(packet.timestamp), 8);
    std::memcpy(inner + kInnerNonce, packet.nonce.data(), packet.nonce.size());
    // Unused identity bytes stay zero from the initialiser, so the padding is the same in every
    // knock.
    inner[kInnerIdentityLength] = static_cast<unsigned char>(packet.identity.size());
    std::memcpy(inner + kInnerIdentity, packet.identity.data(), packet.identity.size());
    const std::string proven = ProvenText(bytes + kEphemeralOffset, inner);
    // The proof is computed over the inner part up to the proof field, then stored in that field.
    const auto proof = HmacSha256(proof_key.data(), proof_key.size(), Bytes(proven), proven.size());
    std::memcpy(inner + kInnerProof, proof.data(), proof.size());

    // The KDF info is the magic and the ephemeral key, followed by the controller's public key.
    // OpenKnock builds the same bytes from the datagram and its own key.
    const std::string info(reinterpret_cast<const char *>(bytes), kInnerOffset);
    KnockKey seal{};
    SplitKeys(shared,
              info +
                  std::string(reinterpret_cast<const char *>(controller.data()), controller.size()),
              &seal, answer_key);
    // The shared secret is wiped as soon as both keys are derived.
    OPENSSL_cleanse(shared, sizeof(shared));
    // The magic and the ephemeral key are the additional data, so a change to either makes opening
    // fail. The ciphertext replaces the plain inner bytes at offset 36, and the tag lands at 349.
    if (!Seal(true, seal, bytes, kInnerOffset, inner, sizeof(inner), bytes + kInnerOffset,
              bytes + kTagOffset)) {
        Fail("sealing failed");
    }
    OPENSSL_cleanse(inner, sizeof(inner));
    // mac1 is computed last because it covers the ciphertext and the tag.
    const auto mac1 = Mac1(mac1_key, bytes);
    std::memcpy(bytes + kMac1Offset, mac1.data(), mac1.size());
    return out;
}

bool KnockMac1Matches(const unsigned char *data, size_t size, const KnockKey &mac1_key)
{
    // Size and magic are checked first, so only well-formed datagrams cost an HMAC.
    if (size != kKnockSize || std::memcmp(data, kKnockMagic, kMagicSize) != 0) {
        return false;
    }
    const auto expected = Mac1(mac1_key, data);
    return CRYPTO_memcmp(expected.data(), data + kMac1Offset, expected.size()) == 0;
}

bool OpenKnock(const unsigned char *data, size_t size, EVP_PKEY *controller, OpenedKnock *opened)
{
    if (size != kKnockSize) {
        return false;
    }
    unsigned char shared[kPublicKeySize];
    unsigned char own[kPublicKeySize];
    size_t length = sizeof(own);
    // The controller's own public key is needed to rebuild the KDF info that SealKnock used.
    if (EVP_PKEY_get_raw_public_key(controller, own, &length) != 1 ||
        !Agree(controller, data + kEphemeralOffset, shared)) {
        return false;
    }
    KnockKey seal{};
    OpenedKnock result;
    SplitKeys(shared,
              std::string(reinterpret_cast<const char *>(data), kInnerOffset) +
                  std::string(reinterpret_cast<const char *>(own), sizeof(own)),
              &seal, &result.answer_key);
    OPENSSL_cleanse(shared, sizeof(shared));
    unsigned char inner[kKnockInnerSize];
    unsigned char tag[kKnockTagSize];
    std::memcpy(tag, data + kTagOffset, sizeof(tag));
    // A wrong key, or any changed byte among the first 365, fails authentication here.
    if (!Seal(false, seal, data, kInnerOffset, data + kInnerOffset, kKnockInnerSize, inner, tag)) {
        return false;
    }
    const unsigned kind = inner[0];
    const size_t identity_size = inner[kInnerIdentityLength];
    // The kind must be 1 to 3, and an identity must be present exactly when the kind is not
    // kInstallation. Kind 2 with length 0 passes; kind 1 with length 0 fails.
    if (kind < static_cast<unsigned>(KnockKind::kUser) ||
        kind > static_cast<unsigned>(KnockKind::kResume) ||
        (kind == static_cast<unsigned>(KnockKind::kInstallation)) != (identity_size == 0)) {
        return false;
    }
    result.packet.kind = static_cast<KnockKind>(kind);
    // The 8 time bytes are read as unsigned and then cast to a signed timestamp.
    result.packet.timestamp = static_cast<int64_t>(GetUint(inner + kInnerTime, 8));
    std::memcpy(result.packet.nonce.data(), inner + kInnerNonce, result.packet.nonce.size());
    result.packet.identity.assign(reinterpret_cast<const char *>(inner + kInnerIdentity),
                                  identity_size);
    std::memcpy(result.proof.data(), inner + kInnerProof, result.proof.size());
    // The proof is only extracted here. The caller checks it with KnockProofMatches once it knows
    // the key for this kind and identity.
    result.proven_text = ProvenText(data + kEphemeralOffset, inner);
    *opened = std::move(result);
    return true;
}

bool KnockProofMatches(const OpenedKnock &opened, const KnockKey &proof_key)
{
    const auto expected = HmacSha256(proof_key.data(), proof_key.size(), Bytes(opened.proven_text),
                                     opened.proven_text.size());
    // Compares the full 32-byte proof in constant time.
    return CRYPTO_memcmp(expected.data(), opened.proof.data(), expected.size()) == 0;
}

std::string BuildKnockAnswer(const KnockNonce &nonce, uint16_t open_seconds,
                             const KnockKey &answer_key)
{
    std::string out(kKnockAnswerSize, '\0');
    auto *bytes = reinterpret_cast<unsigned char *>(&out[0]);
    std::memcpy(bytes, kAnswerMagic, kMagicSize);
    // The plain text is the open window (2 bytes, big-endian) followed by the knock's nonce (16).
    // It is sealed into bytes 4 to 21 with the tag at 22 to 37, and the magic is the additional
    // data.
    unsigned char plain[2 + 16];
    PutUint(plain, open_seconds, 2);
    std::memcpy(plain + 2, nonce.data(), nonce.size());
    if (!Seal(true, answer_key, bytes, kMagicSize, plain, sizeof(plain), bytes + kMagicSize,
              bytes + kMagicSize + sizeof(plain))) {
        Fail("sealing the answer failed");
    }
    return out;
}

bool CheckKnockAnswer(const unsigned char *data, size_t size, const KnockNonce &nonce,
                      const KnockKey &answer_key, uint16_t *open_seconds)
{
    if (size != kKnockAnswerSize || std::memcmp(data, kAnswerMagic, kMagicSize) != 0) {
        return false;
    }
    unsigned char plain[2 + 16];
    unsigned char tag[kKnockTagSize];
    std::memcpy(tag, data + kMagicSize + sizeof(plain), sizeof(tag));
    if (!Seal(false, answer_key, data, kMagicSize, data + kMagicSize, sizeof(plain), plain, tag) ||
        CRYPTO_memcmp(plain + 2, nonce.data(), nonce.size()) != 0) {
        return false;
    }
    *open_seconds = static_cast<uint16_t>(GetUint(plain, 2));
    return true;
}

std::string ResumeProof(const KnockKey &resume_key, const std::string &session,
                        const std::string &keying_material)
{
    // The text is the label, a NUL, the session id, a NUL and then the keying material; the NULs
    // keep the session id apart from the keying material.
    const std::string text =
        "hx-resume/v2" + std::string(1, '\0') + session + std::string(1, '\0') + keying_material;
    const auto mac = HmacSha256(resume_key.data(), resume_key.size(), Bytes(text), text.size());
    KnockKey digest{};
    // The whole 32-byte HMAC is kept and returned as 64 lower-case hex digits.
    std::memcpy(digest.data(), mac.data(), digest.size());
    return KnockKeyToHex(digest);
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
