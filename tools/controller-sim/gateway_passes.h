#ifndef CONTROLLER_SIM_GATEWAY_PASSES_H
#define CONTROLLER_SIM_GATEWAY_PASSES_H

#include "flow_header.h"
#include "gateway_dialer.h"
#include "knock_packet.h"
#include "scenario.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct cJSON;

namespace controller_sim {

// How the controller asks a real gateway whether it is up: a knock as a
// session of its own would make.
struct GatewayProbe {
    size_t index = 0;
    hxgate::GatewayTarget target;
    hxgate::SessionPass pass;
};

// What the controller hands a session, at tunnel start, for each real
// gateway of the scenario: where it is, the authority its certificate comes
// from, what its knocks are sealed to, the session's gateway key and a grant
// of the gateway's resources signed for this user and session.
class GatewayPasses {
public:
    // How long a grant holds; a session that outlives it starts the tunnel again.
    static constexpr int64_t kGrantSeconds = 8 * 3600;

    // Reads the grant key and every real gateway's folder; null with the
    // reason when one cannot be read. Gateways that are only names are skipped.
    static std::unique_ptr<GatewayPasses> Load(const Scenario &scenario, std::string *error);

    // Adds the pass keys to the gateway entries (by "index") of a tunnel answer.
    void AddTo(cJSON *gateways, const std::string &user, const std::string &session,
               int64_t now) const;
    std::vector<GatewayProbe> Probes() const;

private:
    struct Gateway {
        size_t index = 0;
        std::string host;
        uint16_t port = 0;
        std::string ca;
        hxwire::KnockPublicKey knock_public{};
        std::string knock_secret;
        hxgate::GatewayKey secret{};
        std::vector<hxgate::Resource> resources;
        std::vector<std::string> resource_texts;
    };

    static bool LoadGateway(const ScenarioGateway &scenario, Gateway *gateway, std::string *error);

    hxwire::PkeyPtr grant_key_;
    std::vector<Gateway> gateways_;
};

// Makes what a gateway at `address` needs in its private folder (cert.pem,
// key.pem, ca.pem, knock.key, knock.pub, knock.secret, gateway.secret,
// controller.pub), keeping files already there, and the controller's grant
// key at `grant_key_path` when it is missing.
bool PrepareGatewayFolder(const std::string &folder, const std::string &address,
                          const std::string &grant_key_path, std::string *error);

} // namespace controller_sim

#endif
