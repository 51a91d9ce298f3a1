#ifndef CONTROLLER_SIM_CERTIFICATE_MAKER_H
#define CONTROLLER_SIM_CERTIFICATE_MAKER_H

#include <string>
#include <vector>

namespace controller_sim {

// Writes a fresh certificate authority ("ca.pem") and a controller
// certificate signed by it for the given IPv4 addresses ("cert.pem",
// "key.pem", the key readable by the owner only) into the folder. For demos
// and tests; the authority's own key is not kept.
bool MakeControllerCertificates(const std::string &folder,
                                const std::vector<std::string> &addresses, std::string *error);

} // namespace controller_sim

#endif
