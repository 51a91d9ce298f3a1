#ifndef CONTROLLER_SIM_CERTIFICATE_MAKER_H
#define CONTROLLER_SIM_CERTIFICATE_MAKER_H

#include <string>
#include <vector>

namespace controller_sim {

// A throw-away certificate authority and a controller certificate signed by
// it, as PEM texts. For demos and tests; the authority's own key is not kept.
struct ControllerCertificates {
    std::string ca;
    std::string certificate;
    std::string private_key;
};

// The certificate names the given IPv4 addresses.
bool MakeControllerCertificates(const std::vector<std::string> &addresses,
                                ControllerCertificates *made, std::string *error);

} // namespace controller_sim

#endif
