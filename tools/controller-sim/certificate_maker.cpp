/*
 * Makes a fresh P-256 authority and a controller certificate at each call, both valid for 30 days.
 * MakeCertificate fills in the fields and key identifiers that both share. The caller then adds
 * each role's own extensions and signs last, since any change after signing would void the
 * signature. Only the PEM texts of the two certificates and the controller's key leave the
 * function; both keys are freed on return.
 */
#include "certificate_maker.h"

#include "tls_channel.h"

#include <cstdio>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace controller_sim {
namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

// Thirty days: 30 × 24 × 3600 = 2,592,000 seconds.
constexpr long kValiditySeconds = 30L * 24 * 3600;

bool AddExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    // Setting the issuer and subject here lets "keyid:always" read the issuer's subject key
    // identifier, and lets "hash" read the subject's public key.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) {
        return false;
    }
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

CertPtr MakeCertificate(EVP_PKEY *key, const char *common_name, X509 *issuer)
{
    CertPtr certificate(X509_new());
    unsigned char serial[16];
    RAND_bytes(serial, sizeof(serial));
    // Clearing the top bit keeps the serial a positive ASN.1 integer.
    serial[0] &= 0x7F;
    BIGNUM *number = BN_bin2bn(serial, sizeof(serial), nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    // The version value 2 means an X.509 v3 certificate, which is needed to carry extensions.
    X509_set_version(certificate.get(), 2);
    // The certificate is backdated by one hour, so a peer whose clock runs a little behind still
    // finds it valid.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValiditySeconds);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME *name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(common_name), -1, -1, 0);
    // Without an issuer the certificate is self-signed, and its issuer name is its own subject
    // name.
    X509_set_issuer_name(certificate.get(),
                         issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509 *signer = issuer != nullptr ? issuer : certificate.get();
    // The subject key identifier goes in first, because the self-signed authority takes its
    // authority key identifier from it.
    if (!AddExtension(certificate.get(), signer, NID_subject_key_identifier, "hash") ||
        !AddExtension(certificate.get(), signer, NID_authority_key_identifier, "keyid:always")) {
        return nullptr;
    }
    return certificate;
}

struct BioDeleter {
    void operator()(BIO *bio) const { BIO_free(bio); }
};

std::string PemText(X509 *certificate, EVP_PKEY *key)
{
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
    // Writes the certificate when one is given; otherwise it writes the key, unencrypted.
    const bool written =
        bio && (certificate != nullptr ? PEM_write_bio_X509(bio.get(), certificate) == 1
                                       : PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr,
                                                                  0, nullptr, nullptr) == 1);
    char *data = nullptr;
    const long size = written ? BIO_get_mem_data(bio.get(), &data) : 0;
    // The data points into the memory BIO, so it is copied before the BIO is freed.
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

} // namespace

bool MakeControllerCertificates(const std::vector<std::string> &addresses,
                                ControllerCertificates *made, std::string *error)
{
    KeyPtr ca_key(EVP_EC_gen("P-256"));
    KeyPtr server_key(EVP_EC_gen("P-256"));
    if (!ca_key || !server_key) {
        *error = "cannot make keys: " + hxwire::TakeTlsErrors();
        return false;
    }
    CertPtr ca = MakeCertificate(ca_key.get(), "controller-sim test authority", nullptr);
    if (!ca || !AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0) {
        *error = "cannot make the authority: " + hxwire::TakeTlsErrors();
        return false;
    }
    std::string names;
    for (const std::string &address : addresses) {
        // Two addresses a and b give "IP:a,IP:b". With no addresses, names stays empty and making
        // the certificate fails.
        names += (names.empty() ? "IP:" : ",IP:") + address;
    }
    CertPtr server = MakeCertificate(server_key.get(), "controller-sim", ca.get());
    if (!server || names.empty() ||
        !AddExtension(server.get(), ca.get(), NID_subject_alt_name, names.c_str()) ||
        !AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
        X509_sign(server.get(), ca_key.get(), EVP_sha256()) == 0) {
        *error = "cannot make the controller certificate: " + hxwire::TakeTlsErrors();
        return false;
    }
    made->ca = PemText(ca.get(), nullptr);
    made->certificate = PemText(server.get(), nullptr);
    // Only the controller's private key is written out. The authority's key is freed with ca_key,
    // so nothing more can be signed with it.
    made->private_key = PemText(nullptr, server_key.get());
    if (made->ca.empty() || made->certificate.empty() || made->private_key.empty()) {
        *error = "cannot write the certificates: " + hxwire::TakeTlsErrors();
        return false;
    }
    return true;
}

} // namespace controller_sim
