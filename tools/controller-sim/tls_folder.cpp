/*
 * Prepares the --tls-dir folder, writing a certificate trio and a knock key pair when any of their
 * files is missing, then reads all five PEM texts into ControllerKeys. InstallClient copies the
 * authority, the knock public key and the knock secret into a client data folder. Private keys and
 * the secret are written owner-only, 0600; the rest 0644.
 */
#include "tls_folder.h"

#include "certificate_maker.h"
#include "knock_keys.h"
#include "private_folder.h"

namespace controller_sim {
namespace {

constexpr char kCa[] = "ca.pem";
constexpr char kCertificate[] = "cert.pem";
constexpr char kKey[] = "key.pem";
constexpr char kKnockKey[] = "knock.key";
constexpr char kKnockPublic[] = "knock.pub";
constexpr mode_t kPublicFile = 0644;
constexpr mode_t kSecretFile = 0600;

bool MakeCertificates(const PrivateFolder &folder, const std::string &address, std::string *error)
{
    // Writes stop at the first failure; a later PrepareTlsFolder then finds a file missing and
    // makes all three anew.
    ControllerCertificates made;
    return MakeControllerCertificates({address}, &made, error) &&
           folder.Write(kCa, made.ca, kPublicFile, error) &&
           folder.Write(kKey, made.private_key, kSecretFile, error) &&
           folder.Write(kCertificate, made.certificate, kPublicFile, error);
}

bool MakeKnockKeys(const PrivateFolder &folder, std::string *error)
{
    hxwire::PkeyPtr key = hxwire::GenerateKnockKeyPair();
    return folder.Write(kKnockKey, hxwire::KnockPrivateKeyPem(key.get()), kSecretFile, error) &&
           folder.Write(kKnockPublic, hxwire::KnockPublicKeyPem(key.get()), kPublicFile, error);
}

} // namespace

bool PrepareTlsFolder(const std::string &path, const std::string &address, ControllerKeys *keys,
                      bool *made, std::string *error)
{
    const std::unique_ptr<PrivateFolder> folder = PrivateFolder::Open(path, error);
    if (!folder) {
        return false;
    }
    *made = false;
    // Any one missing file makes the whole trio anew, since the certificate, its key and its
    // authority must match.
    if (!folder->Has(kCa) || !folder->Has(kCertificate) || !folder->Has(kKey)) {
        if (!MakeCertificates(*folder, address, error)) {
            return false;
        }
        *made = true;
    }
    if (!folder->Has(kKnockKey) || !folder->Has(kKnockPublic)) {
        if (!MakeKnockKeys(*folder, error)) {
            return false;
        }
        *made = true;
    }
    // Reads back even freshly made files, so the keys always match what is on disk; the first
    // failing read ends it.
    return folder->Read(kCa, &keys->ca, error) &&
           folder->Read(kCertificate, &keys->certificate, error) &&
           folder->Read(kKey, &keys->private_key, error) &&
           folder->Read(kKnockKey, &keys->knock_key, error) &&
           folder->Read(kKnockPublic, &keys->knock_public, error);
}

bool InstallClient(const ControllerKeys &keys, const std::string &knock_secret,
                   const std::string &data_folder, std::string *error)
{
    // An empty secret or key would leave the client unable to knock or trust the controller.
    if (keys.ca.empty() || keys.knock_public.empty() || knock_secret.empty()) {
        *error = "needs --tls-dir and a knock_secret in the scenario";
        return false;
    }
    const std::unique_ptr<PrivateFolder> folder =
        PrivateFolder::Open(data_folder + "/platform", error);
    return folder && folder->Write("controller-ca.pem", keys.ca, kPublicFile, error) &&
           folder->Write("controller-knock.pub", keys.knock_public, kPublicFile, error) &&
           folder->Write("knock.secret", knock_secret + "\n", kSecretFile, error);
}

} // namespace controller_sim
