/*
 * Turns a scenario's JSON text into a Scenario. LoadScenario fills a fresh Scenario section by
 * section: controller settings, users, devices, resources, visible resources, gateways, tunnel and
 * pushes. It moves that Scenario into the caller's only when no problem was found. Reader wraps
 * one JSON object together with its path for messages, and every reader shares a single error
 * string in which only the first problem is kept. Reading therefore goes on after a failure, but
 * the first problem is the one reported. LoadScenarioFile adds reading the file and the folder
 * that relative paths resolve against.
 */
#include "scenario.h"

#include "grant.h"
#include "json_value.h"
#include "totp.h"

#include <arpa/inet.h>
#include <fstream>
#include <sstream>

namespace controller_sim {
namespace {

using hxwire::JsonPtr;

// Reads typed members of one JSON object and remembers the first problem,
// named by its path in the file.
class Reader {
public:
    // `error` is shared by all readers of one load, and `path` prefixes the key in every message
    // this reader records.
    Reader(const cJSON *object, std::string path, std::string *error)
        : object_(object), path_(std::move(path)), error_(error)
    {
    }

    // An absent key leaves `*out` untouched, so a default already in the target survives;
    // `required` only adds an "is required" problem for an absent key.
    void Text(const char *key, std::string *out, bool required = false)
    {
        const cJSON *item = Item(key, required);
        if (item == nullptr) {
            return;
        }
        if (!cJSON_IsString(item)) {
            Fail(key, "must be a string");
            return;
        }
        *out = item->valuestring;
    }

    // Bounds are inclusive. For example, "port": 70000 read with 0..65535 records "controller.port
    // must be a whole number from 0 to 65535" and leaves `*out` as it was.
    void Number(const char *key, int *out, int minimum, int maximum)
    {
        const cJSON *item = Item(key, false);
        if (item == nullptr) {
            return;
        }
        int value = 0;
        if (!hxwire::JsonInt(object_, key, &value) || value < minimum || value > maximum) {
            Fail(key, "must be a whole number from " + std::to_string(minimum) + " to " +
                          std::to_string(maximum));
            return;
        }
        *out = value;
    }

    // Only JSON true or false is accepted; 1 or "true" count as a problem.
    void Flag(const char *key, bool *out)
    {
        const cJSON *item = Item(key, false);
        if (item == nullptr) {
            return;
        }
        if (!cJSON_IsBool(item)) {
            Fail(key, "must be true or false");
            return;
        }
        *out = cJSON_IsTrue(item);
    }

    // An array of strings.
    void Texts(const char *key, std::vector<std::string> *out)
    {
        // Strings are appended to `*out` without clearing it first, and strings before the first
        // non-string element stay appended.
        const cJSON *item = Array(key);
        if (item == nullptr) {
            return;
        }
        const cJSON *element = nullptr;
        cJSON_ArrayForEach(element, item)
        {
            if (!cJSON_IsString(element)) {
                Fail(key, "must list strings");
                return;
            }
            out->push_back(element->valuestring);
        }
    }

    // A nested JSON value kept as text.
    void Json(const char *key, std::string *out, bool array)
    {
        const cJSON *item = Item(key, false);
        if (item == nullptr) {
            return;
        }
        // `array` picks the required shape; the accepted value is printed back to JSON text for
        // later use.
        if (array ? !cJSON_IsArray(item) : !cJSON_IsObject(item)) {
            Fail(key, array ? "must be an array" : "must be an object");
            return;
        }
        *out = hxwire::PrintJson(item);
    }

    const cJSON *Array(const char *key)
    {
        const cJSON *item = Item(key, false);
        if (item != nullptr && !cJSON_IsArray(item)) {
            Fail(key, "must be an array");
            return nullptr;
        }
        return item;
    }

    const cJSON *Object(const char *key)
    {
        const cJSON *item = Item(key, false);
        if (item != nullptr && !cJSON_IsObject(item)) {
            Fail(key, "must be an object");
            return nullptr;
        }
        return item;
    }

    // For example, path ".users[2]" with key "user" gives ".users[2].user"; the top-level reader
    // has an empty path, so its keys come out as ".controller".
    std::string Path(const char *key) const { return path_ + "." + key; }
    bool Ok() const { return error_->empty(); }
    // Keeps only the first problem, so a later failure never overwrites the message that explains
    // the first.
    void Fail(const char *key, const std::string &what)
    {
        if (error_->empty()) {
            *error_ = Path(key) + " " + what;
        }
    }

private:
    // The lookup is case-sensitive, so "Port" does not match "port".
    const cJSON *Item(const char *key, bool required)
    {
        const cJSON *item = cJSON_GetObjectItemCaseSensitive(object_, key);
        if (item == nullptr && required) {
            Fail(key, "is required");
        }
        return item;
    }

    const cJSON *object_;
    std::string path_;
    std::string *error_;
};

// Empty or absolute paths, or an empty base, come back unchanged. For example, base "conf" and
// path "cert.pem" give "conf/cert.pem".
std::string Resolve(const std::string &base, const std::string &path)
{
    if (path.empty() || path.front() == '/' || base.empty()) {
        return path;
    }
    return base + "/" + path;
}

// Calls `each` for every element of an array, which must all be objects.
template <typename Each>
void ForEachObject(const cJSON *array, const std::string &path, std::string *error, Each each)
{
    // `index` numbers the elements for messages; the walk stops at the first element that is not
    // an object.
    int index = 0;
    const cJSON *element = nullptr;
    cJSON_ArrayForEach(element, array)
    {
        const std::string where = path + "[" + std::to_string(index++) + "]";
        if (!cJSON_IsObject(element)) {
            if (error->empty()) {
                *error = where + " must be an object";
            }
            return;
        }
        // Each element gets its own Reader over the shared error, so a problem names its element,
        // for example ".devices[1].entityid is required".
        Reader reader(element, where, error);
        each(reader, element);
    }
}

// Reads into `settings` in place, so keys missing from the file keep whatever values the settings
// already hold.
void LoadController(const cJSON *object, const std::string &base, ControllerSettings *settings,
                    std::string *error)
{
    Reader reader(object, "controller", error);
    reader.Text("listen", &settings->listen);
    reader.Number("port", &settings->port, 0, 65535);
    reader.Text("certificate", &settings->certificate);
    reader.Text("private_key", &settings->private_key);
    reader.Text("knock_private_key", &settings->knock_private_key);
    reader.Text("knock_secret", &settings->knock_secret);
    reader.Text("grant_key", &settings->grant_key);
    reader.Number("knock_max_age_seconds", &settings->knock_max_age_seconds, 1, 3600);
    reader.Number("firewall_open_seconds", &settings->firewall_open_seconds, 1, 86400);
    reader.Number("session_resume_seconds", &settings->session_resume_seconds, 0, 86400);
    reader.Number("captcha_after_failures", &settings->captcha_after_failures, 1, 1000);
    reader.Number("qrcode_expire_seconds", &settings->qrcode_expire_seconds, 1, 86400);
    reader.Flag("tunnel_start_fails", &settings->tunnel_start_fails);
    reader.Flag("reset_password_allowed", &settings->reset_password_allowed);
    reader.Number("max_connections", &settings->max_connections, 1, 100000);
    reader.Number("max_connections_per_source", &settings->max_connections_per_source, 1, 100000);
    reader.Number("max_handshakes_per_source", &settings->max_handshakes_per_source, 1, 100000);
    reader.Number("handshake_seconds", &settings->handshake_seconds, 1, 3600);
    reader.Number("max_sessions_per_user", &settings->max_sessions_per_user, 1, 100000);
    reader.Number("idle_seconds", &settings->idle_seconds, 1, 86400);
    reader.Number("unfinished_frame_seconds", &settings->unfinished_frame_seconds, 1, 3600);
    reader.Json("thirdauthconfig", &settings->thirdauthconfig, true);
    // Port is reset to 0 before reading, so a "web_login" object without "port" means port 0;
    // "user" must be present whenever the object is.
    if (const cJSON *page = reader.Object("web_login")) {
        Reader web(page, reader.Path("web_login"), error);
        settings->web_login_port = 0;
        web.Number("port", &settings->web_login_port, 0, 65535);
        web.Text("user", &settings->web_login_user, true);
    }
    in_addr address{};
    // The address check runs only when nothing failed yet, and applies to the current `listen`
    // value even if the file did not set it.
    if (reader.Ok() && inet_pton(AF_INET, settings->listen.c_str(), &address) != 1) {
        reader.Fail("listen", "must be an IPv4 address");
    }
    // File names are resolved against the scenario's folder after reading.
    settings->certificate = Resolve(base, settings->certificate);
    settings->private_key = Resolve(base, settings->private_key);
    settings->knock_private_key = Resolve(base, settings->knock_private_key);
    settings->grant_key = Resolve(base, settings->grant_key);
    // Each member name of the object is a code, mapped to the user name it holds; the first
    // non-string member ends the loop.
    if (const cJSON *codes = reader.Object("external_codes")) {
        const cJSON *code = nullptr;
        cJSON_ArrayForEach(code, codes)
        {
            if (!cJSON_IsString(code)) {
                reader.Fail("external_codes", "must map codes to user names");
                return;
            }
            settings->external_codes[code->string] = code->valuestring;
        }
    }
}

// Messages from this reader start with "..tunnel" because the prefix already begins with a dot.
ScenarioTunnel LoadTunnel(const cJSON *object, std::string *error)
{
    ScenarioTunnel tunnel;
    Reader reader(object, ".tunnel", error);
    reader.Text("ip", &tunnel.ip, true);
    reader.Number("mask", &tunnel.mask, 0, 32);
    reader.Text("ipv6", &tunnel.ipv6);
    reader.Texts("dns", &tunnel.dns);
    reader.Texts("dns6", &tunnel.dns6);
    reader.Texts("hosts", &tunnel.hosts);
    reader.Texts("networks", &tunnel.networks);
    reader.Texts("dns_domains", &tunnel.dns_domains);
    // -1 marks "not given": Number leaves it unchanged when the key is absent, and its 1..65535
    // range can never produce -1 from the file.
    tunnel.port = -1;
    reader.Number("port", &tunnel.port, 1, 65535);
    if (reader.Ok() && tunnel.port < 0) {
        reader.Fail("port", "is required");
    }
    return tunnel;
}

// Reads one user, then checks the values in order, stopping at the first failure. Only a user that
// passes every check is appended.
void LoadUser(Reader &reader, std::vector<ScenarioUser> *users)
{
    ScenarioUser user;
    reader.Text("user", &user.user, true);
    reader.Text("password", &user.password, true);
    reader.Text("userid", &user.userid);
    reader.Text("otp_secret", &user.otp_secret);
    reader.Flag("otp_bound", &user.otp_bound);
    reader.Text("challenge", &user.challenge);
    reader.Text("announce", &user.announce);
    reader.Text("multiauth", &user.multiauth);
    reader.Number("checktimeout", &user.checktimeout, 0, 3600);
    reader.Json("approvers", &user.approvers, true);
    reader.Flag("device_binding", &user.device_binding);
    reader.Json("profile", &user.profile, false);
    // The checks below need the read values, so they are skipped once any read has failed.
    if (!reader.Ok()) {
        return;
    }
    if (user.user.empty() || user.user.size() > 255) {
        reader.Fail("user", "must have 1 to 255 bytes");
        return;
    }
    if (user.password.empty()) {
        reader.Fail("password", "must not be empty");
        return;
    }
    // The secret is decoded into `otp_key`; one that decodes to nothing is refused as well as one
    // that fails to decode.
    if (!user.otp_secret.empty() &&
        (!DecodeBase32(user.otp_secret, &user.otp_key) || user.otp_key.empty())) {
        reader.Fail("otp_secret", "must be base32");
        return;
    }
    // Checked on whatever `announce` holds after reading, including the struct's own value when
    // the key is absent.
    if (user.announce != "verify" && user.announce != "access") {
        reader.Fail("announce", "must be \"verify\" or \"access\"");
        return;
    }
    if (const cJSON *common = reader.Array("common")) {
        const cJSON *resid = nullptr;
        cJSON_ArrayForEach(resid, common)
        {
            if (!cJSON_IsString(resid)) {
                reader.Fail("common", "must list resource ids");
                return;
            }
            user.common.insert(resid->valuestring);
        }
    }
    // A repeated name is detected by comparing against the users already accepted in this load.
    for (const ScenarioUser &other : *users) {
        if (other.user == user.user) {
            reader.Fail("user", "repeats an earlier user");
            return;
        }
    }
    // With no "userid", the user name serves as the id.
    if (user.userid.empty()) {
        user.userid = user.user;
    }
    users->push_back(std::move(user));
}

// The fields every resource record carries, granted or open for application.
template <typename Resource> void ReadResourceFields(Reader &reader, Resource *resource)
{
    reader.Text("resid", &resource->resid, true);
    reader.Text("name", &resource->name);
    reader.Text("groupid", &resource->groupid);
    reader.Text("mark", &resource->mark);
    reader.Text("icon", &resource->icon);
    reader.Text("link", &resource->link);
}

// Each element is appended even when one of its reads failed; callers tell success from the shared
// error.
void ReadResources(const cJSON *array, const std::string &path,
                   std::vector<ScenarioResource> *resources, std::string *error)
{
    ForEachObject(array, path, error, [&](Reader &reader, const cJSON *) {
        ScenarioResource resource;
        ReadResourceFields(reader, &resource);
        reader.Text("appcode", &resource.appcode);
        reader.Text("ssourl", &resource.ssourl);
        reader.Flag("issso", &resource.issso);
        resources->push_back(resource);
    });
}

void ReadVisibleResources(const cJSON *array, const std::string &path,
                          std::vector<VisibleResource> *resources, std::string *error)
{
    ForEachObject(array, path, error, [&](Reader &reader, const cJSON *) {
        VisibleResource resource;
        ReadResourceFields(reader, &resource);
        reader.Text("status", &resource.status);
        reader.Text("msg", &resource.msg);
        resources->push_back(resource);
    });
}

// A list that replaces another only when every element of it was read.
template <typename Read, typename List>
bool LoadList(const cJSON *array, Read read, List *list, std::string *error)
{
    error->clear();
    if (!cJSON_IsArray(array)) {
        *error = "the list must be an array";
        return false;
    }
    List loaded;
    read(array, "", &loaded, error);
    if (!error->empty()) {
        return false;
    }
    *list = std::move(loaded);
    return true;
}

} // namespace

bool LoadResources(const cJSON *array, std::vector<ScenarioResource> *resources, std::string *error)
{
    return LoadList(array, ReadResources, resources, error);
}

bool LoadVisibleResources(const cJSON *array, std::vector<VisibleResource> *resources,
                          std::string *error)
{
    return LoadList(array, ReadVisibleResources, resources, error);
}

// Every section is optional except "users". Sections are read in order, and the first problem
// stays in `*error`.
bool LoadScenario(const std::string &text, const std::string &base_folder, Scenario *scenario,
                  std::string *error)
{
    error->clear();
    JsonPtr root = hxwire::ParseJson(text);
    if (!root || !cJSON_IsObject(root.get())) {
        *error = "the scenario is not a JSON object";
        return false;
    }
    Scenario loaded;
    Reader top(root.get(), "", error);
    if (const cJSON *controller = top.Object("controller")) {
        LoadController(controller, base_folder, &loaded.controller, error);
    }
    if (const cJSON *users = top.Array("users")) {
        ForEachObject(users, ".users", error,
                      [&](Reader &reader, const cJSON *) { LoadUser(reader, &loaded.users); });
    }
    // An absent or empty "users" array is a problem, but only when nothing earlier failed, so the
    // first problem stays the one reported.
    if (error->empty() && loaded.users.empty()) {
        *error = ".users must list at least one user";
    }
    if (const cJSON *devices = top.Array("devices")) {
        ForEachObject(devices, ".devices", error, [&](Reader &reader, const cJSON *) {
            ScenarioDevice device;
            std::string online;
            reader.Text("user", &device.user, true);
            reader.Text("name", &device.name);
            reader.Text("entityid", &device.entityid, true);
            reader.Flag("enable", &device.enable);
            reader.Flag("bind", &device.bind);
            reader.Text("ip", &device.ip);
            reader.Text("mac", &device.mac);
            reader.Text("osverion", &device.osverion);
            reader.Text("logintime", &device.logintime);
            // "online" is read as text; only the exact value "on" marks the device online.
            reader.Text("online", &online);
            reader.Text("platform", &device.platform);
            device.online = online == "on";
            loaded.devices.push_back(device);
        });
    }
    if (const cJSON *resources = top.Array("resources")) {
        ReadResources(resources, ".resources", &loaded.resources, error);
    }
    top.Flag("resapplyauth", &loaded.resapplyauth);
    if (const cJSON *visible = top.Array("visible_resources")) {
        ReadVisibleResources(visible, ".visible_resources", &loaded.visible_resources, error);
    }
    if (const cJSON *gateways = top.Array("gateways")) {
        ReadGateways(gateways, ".gateways", &loaded.gateways, error);
        for (ScenarioGateway &gateway : loaded.gateways) {
            // Gateway folders are resolved against the scenario's folder, as the controller's key
            // files are.
            gateway.folder = Resolve(base_folder, gateway.folder);
        }
    }
    if (const cJSON *tunnel = top.Object("tunnel")) {
        loaded.tunnel = LoadTunnel(tunnel, error);
    }
    // Pushes keep file order, each as its member name with its JSON printed as text. The first
    // member that is neither an object nor an array stops the loop.
    if (const cJSON *pushes = top.Object("pushes")) {
        const cJSON *push = nullptr;
        cJSON_ArrayForEach(push, pushes)
        {
            if (!cJSON_IsObject(push) && !cJSON_IsArray(push)) {
                top.Fail("pushes",
                         std::string("\"") + push->string + "\" must be an object or an array");
                break;
            }
            loaded.pushes.emplace_back(push->string, hxwire::PrintJson(push));
        }
    }
    // Any problem discards the whole loaded Scenario, so `*scenario` is changed only on success.
    if (!error->empty()) {
        return false;
    }
    *scenario = std::move(loaded);
    return true;
}

namespace {

// A real gateway needs where it listens and its folder; its resources must
// be what a grant can carry.
void ReadRealGateway(Reader &reader, const ScenarioGateway &gateway)
{
    // "listen" and "folder" must be given together; a gateway with neither passes this check and
    // still has its resources checked.
    if (gateway.listen.empty() != gateway.folder.empty()) {
        reader.Fail(gateway.listen.empty() ? "listen" : "folder",
                    "is required for a real gateway (both \"listen\" and \"folder\")");
        return;
    }
    hxgate::Destination where;
    std::string error;
    if (!gateway.listen.empty() &&
        (!hxgate::ParseDestination(gateway.listen, &where, &error) || where.family != 4)) {
        reader.Fail("listen", "must be an IPv4 address and port: \"" + gateway.listen + "\"");
        return;
    }
    // The count is checked before the entries, so an overlong list is refused without parsing any
    // of them.
    if (gateway.resources.size() > hxgate::kMaxGrantResources) {
        reader.Fail("resources", "lists more than a grant can carry");
        return;
    }
    // The first entry that fails to parse is reported with the parser's own message after "has ".
    for (const std::string &text : gateway.resources) {
        hxgate::Resource resource;
        if (!hxgate::ParseResource(text, &resource, &error)) {
            reader.Fail("resources", "has " + error);
            return;
        }
    }
}

} // namespace

bool ReadGateways(const cJSON *array, const std::string &path,
                  std::vector<ScenarioGateway> *gateways, std::string *error)
{
    // Each gateway is appended even when its checks failed, and its folder is left relative here.
    ForEachObject(array, path, error, [&](Reader &reader, const cJSON *) {
        ScenarioGateway gateway;
        reader.Text("gwhost", &gateway.gwhost, true);
        reader.Text("gwname", &gateway.gwname);
        reader.Flag("up", &gateway.up);
        reader.Text("listen", &gateway.listen);
        reader.Text("folder", &gateway.folder);
        reader.Texts("resources", &gateway.resources);
        ReadRealGateway(reader, gateway);
        gateways->push_back(gateway);
    });
    // Reports failure whenever the shared error is non-empty, including a problem recorded before
    // this call.
    return error->empty();
}

bool LoadScenarioFile(const std::string &path, Scenario *scenario, std::string *error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    // The base folder is everything before the last slash, or "." with none. For example,
    // "tests/a.json" gives "tests" and "a.json" gives ".", while "/a.json" gives "", which leaves
    // relative paths unchanged.
    const auto slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? "." : path.substr(0, slash);
    // Problems are prefixed with the file path, for example "tests/a.json: .users must list at
    // least one user".
    if (!LoadScenario(text.str(), base, scenario, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

} // namespace controller_sim
