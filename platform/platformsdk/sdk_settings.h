#ifndef PLATFORMSDK_SDK_SETTINGS_H
#define PLATFORMSDK_SDK_SETTINGS_H

#include <string>

namespace platformsdk {

// Timings and defaults of the library, read from "platform/platformsdk.conf"
// in the data folder ("name = value" lines, "#" starts a comment).
struct SdkSettings {
    int knock_timeout_ms = 3000;      // wait for the controller's knock answer, over all attempts
    int knock_attempts = 3;           // knocks, each with a fresh nonce, before giving up
    int connect_timeout_ms = 5000;    // TCP connect plus TLS handshake
    int request_timeout_ms = 10000;   // answer to a request sent without a session
    int reconnect_interval_ms = 3000; // pause before each reconnection attempt
    int reconnect_attempts = 5;       // attempts before giving up (event 4)
    int keepalive_interval_ms =
        15000;                // ping when idle; silence of three intervals is a lost connection
    int default_port = 55860; // controller port for requests whose text names no port
    int launcher_timeout_ms = 20000; // the tunnel launcher's answer to a start or a stop
    // The tunnel launcher's Unix socket (an absolute path). Empty: no launcher;
    // tunnel requests are then only the controller's business.
    std::string tunnel_launcher;
};

// False with a reason (and settings unchanged) for an unknown name, a value
// that is not a whole number or one outside its range, or a launcher socket
// that is not an absolute path of a Unix socket.
bool ParseSdkSettings(const std::string &text, SdkSettings *settings, std::string *error);

} // namespace platformsdk

#endif
