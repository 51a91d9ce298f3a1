// Makes the private folder a tunnel-gateway serves from, as the controller
// would for one of its gateways, and the controller's grant key when missing:
//
//   controller-sim-gateway-folder FOLDER ADDRESS GRANT_KEY
//
// ADDRESS is the IPv4 address the gateway's certificate names; GRANT_KEY is
// the file the scenario's "grant_key" names. Files already there are kept,
// so a gateway keeps its keys across runs.
#include "gateway_passes.h"

#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::cerr << "usage: controller-sim-gateway-folder FOLDER ADDRESS GRANT_KEY\n";
        return 2;
    }
    std::string error;
    if (!controller_sim::PrepareGatewayFolder(argv[1], argv[2], argv[3], &error)) {
        std::cerr << "controller-sim-gateway-folder: " << error << "\n";
        return 1;
    }
    return 0;
}
