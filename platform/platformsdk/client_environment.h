#ifndef PLATFORMSDK_CLIENT_ENVIRONMENT_H
#define PLATFORMSDK_CLIENT_ENVIRONMENT_H

#include "sdk_settings.h"
#include "socks5_connect.h"

#include <string>
#include <vector>

namespace platformsdk {

// Where the library finds its files and what it knows about this device.
struct ClientEnvironment {
    std::vector<std::string> trust_files;        // first existing one is used
    std::vector<std::string> knock_secret_files; // first existing one is used
    std::vector<std::string> knock_key_files;    // the controller's pinned public key
    std::string device_id;
    SdkSettings settings;
};

// Addresses and credentials read from a login text or a request text.
struct ControllerTarget {
    std::vector<std::string> hosts; // main address first, then the backup
    int port = 0;
    std::string user;
    std::string password;
    // The text's "agent" block: TLS sessions go through this SOCKS5 proxy.
    // Knocks are UDP and always go directly.
    hxwire::Socks5Proxy proxy;
};

// Reads the controller addresses, port and credentials of a login text
// ("loginparam") or of a request text ("ip"/"main", "backupip"/"backup").
bool ParseControllerTarget(const std::string &text, ControllerTarget *target);

// "host:port", as events and the log show an address.
std::string AddressText(const std::string &host, int port);

// The first of the paths that can be read; empty when none can.
std::string FirstReadable(const std::vector<std::string> &paths);

} // namespace platformsdk

#endif
