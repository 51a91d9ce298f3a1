#ifndef CONTROLLER_SIM_SCENARIO_H
#define CONTROLLER_SIM_SCENARIO_H

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct cJSON;

namespace controller_sim {

struct ControllerSettings {
    std::string listen = "127.0.0.1";
    int port = 55860;
    std::string certificate; // PEM chain; relative paths are taken from the scenario's folder
    std::string private_key;
    std::string knock_private_key; // X25519 key (PEM) that knocks are sealed to
    std::string knock_secret; // the installation's knock secret (QR code, external login, requests
                              // before login)
    std::string grant_key;    // Ed25519 private key (PEM) that signs the gateways' grants
    int knock_max_age_seconds = 30;   // knocks older or further in the future are stale
    int firewall_open_seconds = 30;   // how long a knock opens the TCP port to its source
    int session_resume_seconds = 120; // how long a lost session can be resumed
    int captcha_after_failures =
        3; // failed knocks or logins of a user before a captcha is required
    int qrcode_expire_seconds = 120;
    bool tunnel_start_fails = false; // tunnel-on requests are answered with event 19
    bool reset_password_allowed = false;
    int max_connections = 4096;          // TLS connections at once, in all
    int max_connections_per_source = 64; // ... and from one address (a network behind it)
    int max_handshakes_per_source = 16;  // ... of them not through TLS yet
    int handshake_seconds = 5;           // to get through TLS once connected
    int max_sessions_per_user = 16;      // logged in at once; a new one ends the oldest
    int idle_seconds = 90;               // a connection without a message for this long ends
    int unfinished_frame_seconds = 10;   // for a begun frame, and for a connection's first message
    std::string thirdauthconfig = "[]";  // JSON array sent with the login configuration
    std::map<std::string, std::string> external_codes; // external login code -> user name
    // The external login page (web_login_page.h): its port (0 picks a free
    // one; -1 serves none) and the user its codes sign in.
    int web_login_port = -1;
    std::string web_login_user;
};

struct ScenarioUser {
    std::string user;
    std::string password;
    std::string userid;
    std::string otp_secret;        // base32 as configured; empty: no second factor
    std::string otp_key;           // the decoded key
    bool otp_bound = true;         // false: the shared key is offered for binding
    std::string challenge = "otp"; // the challenge kind ("otp", "challengeV2", "sms", "email")
    std::string announce =
        "verify"; // "verify": "verifyV2" then event 1; "access": an "access" answer
    std::string multiauth = "otp-qrv";
    int checktimeout = 60;
    std::string approvers = "[]"; // JSON array for "apmainacctlist"
    bool device_binding = false;  // the device must be trusted before the login completes
    std::string profile = "{}";   // JSON object merged into the user profile (event 9)
    std::set<std::string> common; // the user's common resources
};

struct ScenarioDevice {
    std::string user;
    std::string name;
    std::string entityid;
    bool enable = true;
    bool bind = false;
    std::string ip;
    std::string mac;
    std::string osverion;
    std::string logintime;
    bool online = false;
    std::string platform;
};

struct ScenarioResource {
    std::string resid, name, groupid, mark, icon, link, appcode, ssourl;
    bool issso = false;
};

// A resource that can be applied for; status "0" can be applied for, "1" is
// waiting for approval, "2" was refused.
struct VisibleResource {
    std::string resid, name, groupid, mark, icon, link, status = "0", msg;
};

struct ScenarioGateway {
    std::string gwhost;
    std::string gwname;
    bool up = true;
    // A real gateway (tunnel-gateway): where it listens ("address:port"), the
    // private folder the controller made for it, and the resources its
    // grants list. Empty for a gateway that is only a name.
    std::string listen;
    std::string folder;
    std::vector<std::string> resources;
};

// The client's tunnel: what tunshim and the relay are started with on the
// client's host, handed to the client in the answer to a tunnel-on request.
// Only the kinds are checked here; the client's launcher checks the values.
struct ScenarioTunnel {
    std::string ip; // the tunnel's IPv4 address
    int mask = 24;
    std::string ipv6;                  // empty: no IPv6 on the tunnel
    std::vector<std::string> dns;      // IPv4 DNS servers
    std::vector<std::string> dns6;     // IPv6 DNS servers
    std::vector<std::string> hosts;    // hosts that keep their present route
    std::vector<std::string> networks; // "address/prefix" routed into the tunnel
    int port = 0;                      // the relay's port
    // Names resolved through the tunnel's servers; none: every name.
    std::vector<std::string> dns_domains;
};

struct Scenario {
    ControllerSettings controller;
    std::vector<ScenarioUser> users;
    std::vector<ScenarioDevice> devices;
    std::vector<ScenarioResource> resources;
    bool resapplyauth = false;
    std::vector<VisibleResource> visible_resources;
    std::vector<ScenarioGateway> gateways;
    std::optional<ScenarioTunnel> tunnel; // none: tunnel-on answers carry no parameters
    // Pushed after every login in this order: command name and "content" JSON.
    std::vector<std::pair<std::string, std::string>> pushes;
};

// Reads a scenario. Relative file names are resolved against base_folder.
// False with a reason naming the offending key.
bool LoadScenario(const std::string &text, const std::string &base_folder, Scenario *scenario,
                  std::string *error);
bool LoadScenarioFile(const std::string &path, Scenario *scenario, std::string *error);
// Appends the gateways of a JSON array of gateway objects, as the scenario
// lists them; false with the first problem, named by its path under `path`.
bool ReadGateways(const cJSON *array, const std::string &path,
                  std::vector<ScenarioGateway> *gateways, std::string *error);

// One list of a scenario read on its own, as a control command replaces it at
// run time: `array` holds the elements of "resources" or "visible_resources".
// False with a reason naming the offending element.
bool LoadResources(const cJSON *array, std::vector<ScenarioResource> *resources,
                   std::string *error);
bool LoadVisibleResources(const cJSON *array, std::vector<VisibleResource> *resources,
                          std::string *error);

} // namespace controller_sim

#endif
