/*
 * Helpers that read the controller's target out of a JSON text, find the first readable file and
 * format addresses. ParseControllerTarget fills a local ControllerTarget and writes the caller's
 * only after every check has passed, so on false *target is left as it was.
 */
#include "client_environment.h"

#include "json_value.h"

#include <unistd.h>

namespace platformsdk {

std::string AddressText(const std::string &host, int port)
{
    return host + ":" + std::to_string(port);
}

bool ParseControllerTarget(const std::string &text, ControllerTarget *target)
{
    hxwire::JsonPtr root = hxwire::ParseJson(text);
    const cJSON *content = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "content") : nullptr;
    if (!cJSON_IsObject(content)) {
        return false;
    }
    ControllerTarget parsed;
    // Keys are tried in this order, so hosts from "ip" or "main" come before the backups; each
    // non-empty value found is kept, duplicates included.
    for (const char *key : {"ip", "main", "backupip", "backup"}) {
        std::string host;
        if (hxwire::JsonString(content, key, &host) && !host.empty()) {
            parsed.hosts.push_back(host);
        }
    }
    if (parsed.hosts.empty()) {
        return false;
    }
    // The return is not checked; the range test below rejects any port outside 0 to 65535.
    hxwire::JsonInt(content, "port", &parsed.port);
    if (parsed.port < 0 || parsed.port > 65535) {
        return false;
    }
    hxwire::JsonString(content, "user", &parsed.user);
    hxwire::JsonString(content, "password", &parsed.password);
    const cJSON *agent = cJSON_GetObjectItemCaseSensitive(content, "agent");
    std::string proxy_host;
    // The proxy is set only when the agent block names a non-empty host; otherwise it stays at its
    // defaults.
    if (cJSON_IsObject(agent) && hxwire::JsonString(agent, "ip", &proxy_host) &&
        !proxy_host.empty()) {
        int proxy_port = 0;
        if (!hxwire::JsonInt(agent, "port", &proxy_port) || proxy_port < 1 || proxy_port > 65535) {
            // A proxy that cannot be reached is no reason to go around it.
            return false;
        }
        parsed.proxy.host = proxy_host;
        parsed.proxy.port = static_cast<uint16_t>(proxy_port);
        hxwire::JsonString(agent, "user", &parsed.proxy.user);
        hxwire::JsonString(agent, "password", &parsed.proxy.password);
    }
    *target = std::move(parsed);
    return true;
}

std::string FirstReadable(const std::vector<std::string> &paths)
{
    for (const std::string &path : paths) {
        // access tests readability for the real user ID, so a path the process could open through
        // other rights may still be skipped.
        if (access(path.c_str(), R_OK) == 0) {
            return path;
        }
    }
    return std::string();
}

} // namespace platformsdk
