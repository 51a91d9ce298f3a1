/*
 * Makes the controller's X25519 knock key, writes it as PEM and reads it back, using OpenSSL
 * memory BIOs for the text. Writers throw on failure. Readers check that the parsed key is X25519
 * and report a reason otherwise, and the public reader reduces the key to its 32 raw bytes through
 * KnockPublicKeyOf.
 */
#include "knock_keys.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <stdexcept>

namespace hxwire {
namespace {

struct BioDeleter {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

BioPtr ReadBio(const std::string &text)
{
    // The BIO reads the string's bytes in place, so it must not outlive `text`; both callers drop
    // it within the same function.
    return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::string BioText(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // Copies the memory BIO's contents out before the BIO is freed; an empty BIO gives an empty
    // string.
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

bool IsX25519(EVP_PKEY *key)
{
    return key != nullptr && EVP_PKEY_get_id(key) == EVP_PKEY_X25519;
}

} // namespace

PkeyPtr GenerateKnockKeyPair()
{
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    if (!key) {
        throw std::runtime_error("cannot make an X25519 key");
    }
    return key;
}

std::string KnockPrivateKeyPem(EVP_PKEY *key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        throw std::runtime_error("cannot write the knock key");
    }
    return BioText(bio.get());
}

std::string KnockPublicKeyPem(EVP_PKEY *key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) {
        throw std::runtime_error("cannot write the knock public key");
    }
    return BioText(bio.get());
}

PkeyPtr KnockPrivateKeyFromPem(const std::string &pem, std::string *error)
{
    BioPtr bio = ReadBio(pem);
    // A failed BIO or a failed parse leaves a null key, which IsX25519 rejects with the same
    // message as a key of another type.
    PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!IsX25519(key.get())) {
        *error = "not an X25519 private key in PEM";
        return nullptr;
    }
    return key;
}

bool KnockPublicKeyFromPem(const std::string &pem, KnockPublicKey *key, std::string *error)
{
    BioPtr bio = ReadBio(pem);
    PkeyPtr parsed(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!IsX25519(parsed.get())) {
        *error = "not an X25519 public key in PEM";
        return false;
    }
    *key = KnockPublicKeyOf(parsed.get());
    return true;
}

KnockPublicKey KnockPublicKeyOf(EVP_PKEY *key)
{
    KnockPublicKey raw{};
    size_t length = raw.size();
    // The length is in and out: the call must report exactly 32 bytes.
    if (EVP_PKEY_get_raw_public_key(key, raw.data(), &length) != 1 || length != raw.size()) {
        throw std::runtime_error("not an X25519 key");
    }
    return raw;
}

} // namespace hxwire
