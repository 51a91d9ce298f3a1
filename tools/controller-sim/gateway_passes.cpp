/*
 * Prepares and loads what the controller needs to send sessions to real gateways.
 * `PrepareGatewayFolder` fills a gateway's private folder and the controller's grant key file,
 * keeping any files already present. `GatewayPasses::Load` later reads those same folder files
 * back for each scenario gateway that names a folder, plus the grant key. `AddTo` then writes
 * address, certificate authority, knock keys, a per-session gateway key and a signed grant into
 * the matching entries of a tunnel answer, and `Probes` builds the knock each gateway is checked
 * with.
 */
#include "gateway_passes.h"

#include "certificate_maker.h"
#include "gateway_ticket.h"
#include "grant.h"
#include "json_value.h"
#include "knock_keys.h"
#include "private_folder.h"
#include "random_hex.h"

#include <fstream>
#include <sstream>

namespace controller_sim {
namespace {

constexpr mode_t kPublicFile = 0644;
constexpr mode_t kSecretFile = 0600;
constexpr size_t kSecretBytes = 32;

// Strips only trailing newlines and carriage returns, which is how the secret files are written.
// Other whitespace is kept.
std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// Entries whose "index" is missing or not an integer never match. Null when no entry has the
// index.
cJSON *EntryOf(cJSON *gateways, size_t index)
{
    cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, gateways)
    {
        int found = -1;
        if (hxwire::JsonInt(entry, "index", &found) && found == static_cast<int>(index)) {
            return entry;
        }
    }
    return nullptr;
}

// For example "keys/grant.pem" gives folder "keys" and name "grant.pem", and "grant.pem" gives
// folder "." and name "grant.pem".
void SplitPath(const std::string &path, std::string *folder, std::string *name)
{
    const size_t slash = path.rfind('/');
    *folder = slash == std::string::npos ? "." : path.substr(0, slash);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

bool MakeGrantKey(const std::string &path, EVP_PKEY **public_key, std::string *error)
{
    std::string folder_path;
    std::string name;
    SplitPath(path, &folder_path, &name);
    auto folder = PrivateFolder::Open(folder_path, error);
    if (!folder) {
        return false;
    }
    std::string pem;
    // A new key is generated and written only when the file is missing. Either way the key is then
    // read back from the folder, so a new key and an existing one take the same path.
    if (!folder->Has(name) &&
        !folder->Write(name, hxgate::GrantPrivateKeyPem(hxgate::GenerateGrantKey().get()),
                       kSecretFile, error)) {
        return false;
    }
    if (!folder->Read(name, &pem, error)) {
        return false;
    }
    hxwire::PkeyPtr key = hxgate::GrantPrivateKeyFromPem(pem, error);
    *public_key = key.release();
    return *public_key != nullptr;
}

} // namespace

std::unique_ptr<GatewayPasses> GatewayPasses::Load(const Scenario &scenario, std::string *error)
{
    auto passes = std::unique_ptr<GatewayPasses>(new GatewayPasses());
    bool any = false;
    for (size_t index = 0; index < scenario.gateways.size(); ++index) {
        // Gateways without a folder are only names and get no pass. The scenario position is kept
        // as `index`, which is how `AddTo` finds their answer entries.
        if (scenario.gateways[index].folder.empty()) {
            continue;
        }
        Gateway gateway;
        gateway.index = index;
        if (!LoadGateway(scenario.gateways[index], &gateway, error)) {
            *error = "gateway " + std::to_string(index) + ": " + *error;
            return nullptr;
        }
        passes->gateways_.push_back(std::move(gateway));
        any = true;
    }
    // With no real gateway the grant key is not needed, and an empty set is returned.
    if (!any) {
        return passes;
    }
    std::ifstream in(scenario.controller.grant_key);
    std::stringstream pem;
    pem << in.rdbuf();
    // An empty path, or a file that cannot be opened or read, fails here. A file that does not
    // parse fails on the next line with the parser's reason.
    if (scenario.controller.grant_key.empty() || !in) {
        *error = "real gateways need the controller's \"grant_key\"";
        return nullptr;
    }
    passes->grant_key_ = hxgate::GrantPrivateKeyFromPem(pem.str(), error);
    return passes->grant_key_ ? std::move(passes) : nullptr;
}

bool GatewayPasses::LoadGateway(const ScenarioGateway &scenario, Gateway *gateway,
                                std::string *error)
{
    hxgate::Destination where;
    // Only an IPv4 listen address is accepted.
    if (!hxgate::ParseDestination(scenario.listen, &where, error) || where.family != 4) {
        return false;
    }
    gateway->host = scenario.listen.substr(0, scenario.listen.rfind(':'));
    gateway->port = where.port;
    auto folder = PrivateFolder::Open(scenario.folder, error);
    std::string knock_public;
    std::string secret;
    // The four files are read in order, and the first one missing or unreadable fails with the
    // reader's error.
    if (!folder || !folder->Read("ca.pem", &gateway->ca, error) ||
        !folder->Read("knock.pub", &knock_public, error) ||
        !folder->Read("knock.secret", &gateway->knock_secret, error) ||
        !folder->Read("gateway.secret", &secret, error) ||
        !hxwire::KnockPublicKeyFromPem(knock_public, &gateway->knock_public, error)) {
        return false;
    }
    // The knock secret is handed out as text, while the gateway secret must decode as a key.
    gateway->knock_secret = Trimmed(gateway->knock_secret);
    if (!hxwire::KnockKeyFromHex(Trimmed(secret), &gateway->secret)) {
        *error = "gateway.secret is not 64 hex digits";
        return false;
    }
    for (const std::string &text : scenario.resources) {
        hxgate::Resource resource;
        if (!hxgate::ParseResource(text, &resource, error)) {
            return false;
        }
        gateway->resources.push_back(resource);
        // The parsed resources and their text forms are kept in parallel: the parsed ones go into
        // grants and the texts into the answer's "resources".
        gateway->resource_texts.push_back(hxgate::ResourceText(resource));
    }
    return true;
}

void GatewayPasses::AddTo(cJSON *gateways, const std::string &user, const std::string &session,
                          int64_t now) const
{
    // Gateways whose index has no entry in the answer get nothing added.
    for (const Gateway &gateway : gateways_) {
        cJSON *entry = EntryOf(gateways, gateway.index);
        if (entry == nullptr) {
            continue;
        }
        hxgate::Grant grant;
        grant.user = user;
        grant.session = session;
        grant.issued = now;
        // The grant holds for `kGrantSeconds` from now: now 1000 gives expiry 29800.
        grant.expires = now + kGrantSeconds;
        grant.resources = gateway.resources;
        // The key is derived from the gateway's secret and the session id, so each session
        // receives its own key.
        const hxgate::GatewayKey key = hxgate::DeriveGatewayKey(gateway.secret, session);
        cJSON_AddStringToObject(entry, "address", gateway.host.c_str());
        cJSON_AddNumberToObject(entry, "port", gateway.port);
        cJSON_AddStringToObject(entry, "ca", gateway.ca.c_str());
        cJSON_AddStringToObject(entry, "knock_key",
                                hxwire::KnockKeyToHex(gateway.knock_public).c_str());
        cJSON_AddStringToObject(entry, "knock_secret", gateway.knock_secret.c_str());
        cJSON_AddStringToObject(entry, "key", hxwire::KnockKeyToHex(key).c_str());
        // Signed with the grant key, which `Load` guarantees whenever `gateways_` is not empty.
        cJSON_AddStringToObject(
            entry, "grant", hxgate::BytesToHex(hxgate::SignGrant(grant, grant_key_.get())).c_str());
        cJSON *resources = cJSON_AddArrayToObject(entry, "resources");
        for (const std::string &text : gateway.resource_texts) {
            cJSON_AddItemToArray(resources, cJSON_CreateString(text.c_str()));
        }
    }
}

std::vector<GatewayProbe> GatewayPasses::Probes() const
{
    // Its knocks open the gateway to the controller's own address only, and
    // it never opens a flow.
    static const char kProbeSession[] = "controller-probe";
    std::vector<GatewayProbe> probes;
    for (const Gateway &gateway : gateways_) {
        GatewayProbe probe;
        probe.index = gateway.index;
        probe.target.host = gateway.host;
        probe.target.port = gateway.port;
        probe.target.knock_public = gateway.knock_public;
        probe.target.knock_secret = gateway.knock_secret;
        probe.pass.session = kProbeSession;
        // The fixed session name gives each gateway the same probe key every round.
        probe.pass.key = hxgate::DeriveGatewayKey(gateway.secret, kProbeSession);
        probes.push_back(probe);
    }
    return probes;
}

bool PrepareGatewayFolder(const std::string &folder_path, const std::string &address,
                          const std::string &grant_key_path, std::string *error)
{
    EVP_PKEY *raw_grant_key = nullptr;
    // The grant key is made or read first, because `controller.pub` at the end is written from it.
    if (!MakeGrantKey(grant_key_path, &raw_grant_key, error)) {
        return false;
    }
    hxwire::PkeyPtr grant_key(raw_grant_key);
    auto folder = PrivateFolder::Open(folder_path, error);
    if (!folder) {
        return false;
    }
    // If any of the three certificate files is missing, all three are made afresh together, so
    // they always match.
    if (!folder->Has("cert.pem") || !folder->Has("key.pem") || !folder->Has("ca.pem")) {
        ControllerCertificates made;
        if (!MakeControllerCertificates({address}, &made, error) ||
            !folder->Write("ca.pem", made.ca, kPublicFile, error) ||
            !folder->Write("key.pem", made.private_key, kSecretFile, error) ||
            !folder->Write("cert.pem", made.certificate, kPublicFile, error)) {
            return false;
        }
    }
    // The key pair is likewise written as a pair when either half is missing.
    if (!folder->Has("knock.key") || !folder->Has("knock.pub")) {
        hxwire::PkeyPtr knock = hxwire::GenerateKnockKeyPair();
        if (!folder->Write("knock.key", hxwire::KnockPrivateKeyPem(knock.get()), kSecretFile,
                           error) ||
            !folder->Write("knock.pub", hxwire::KnockPublicKeyPem(knock.get()), kPublicFile,
                           error)) {
            return false;
        }
    }
    const std::pair<const char *, std::string> secrets[] = {
        {"knock.secret", RandomHex(kSecretBytes) + "\n"},
        {"gateway.secret", RandomHex(kSecretBytes) + "\n"},
    };
    for (const auto &secret : secrets) {
        // Each secret is written only when absent, so a gateway keeps its secrets across runs.
        if (!folder->Has(secret.first) &&
            !folder->Write(secret.first, secret.second, kSecretFile, error)) {
            return false;
        }
    }
    // Always rewritten, so the gateway's copy of the public key follows the current grant key
    // file.
    return folder->Write("controller.pub", hxgate::GrantPublicKeyPem(grant_key.get()), kPublicFile,
                         error);
}

} // namespace controller_sim
