/*
 * Builds the JSON texts the controller simulator sends back: the user's profile, the tunnel and
 * gateway answer, the network list, resources, visible resources and devices. Each builder
 * assembles a cJSON tree owned by JsonPtr, fills it from the Scenario (and the Session or
 * ScenarioUser where one is passed) and prints it with hxwire::PrintJson. ClearPasswordState is
 * the one that changes state: it rewrites the user's stored profile text. Later calls to
 * ProfileText then report the good password state.
 */
#include "answer_content.h"

#include "json_value.h"

namespace controller_sim {

using hxwire::JsonPtr;

void ClearPasswordState(ScenarioUser *user)
{
    JsonPtr profile(cJSON_Parse(user->profile.c_str()));
    // A profile that is empty or not a JSON object is replaced by an empty object.
    if (!cJSON_IsObject(profile.get())) {
        profile.reset(cJSON_CreateObject());
    }
    // cJSON's Add functions append without replacing, so each key is deleted first to keep a
    // single entry.
    cJSON_DeleteItemFromObjectCaseSensitive(profile.get(), "passwordstate");
    cJSON_DeleteItemFromObjectCaseSensitive(profile.get(), "statecomment");
    cJSON_AddNumberToObject(profile.get(), "passwordstate", kPasswordStateGood);
    cJSON_AddStringToObject(profile.get(), "statecomment", "");
    user->profile = hxwire::PrintJson(profile.get());
}

std::string ProfileText(const Scenario &scenario, const Session &session, const ScenarioUser &user)
{
    // Ownership of content passes to root further down, so it is freed with the rest of the tree.
    cJSON *content = cJSON_Parse(user.profile.c_str());
    if (!cJSON_IsObject(content)) {
        cJSON_Delete(content);
        content = cJSON_CreateObject();
    }
    // The address alone: the client compares it with the node's addresses
    // to remember which of them answered.
    const std::pair<const char *, std::string> fixed[] = {{"ctrladdr", scenario.controller.listen},
                                                          {"localip", session.peer},
                                                          {"entityid", session.device},
                                                          {"user", user.user},
                                                          {"userid", user.userid}};
    // Delete-then-add means these fields always come from the scenario and session, whatever the
    // stored profile holds under the same keys.
    for (const auto &field : fixed) {
        cJSON_DeleteItemFromObjectCaseSensitive(content, field.first);
        cJSON_AddStringToObject(content, field.first, field.second.c_str());
    }
    // A stored state is kept. Alice's passwordstate 1 survives, while a profile without one
    // reports kPasswordStateGood.
    if (!cJSON_HasObjectItem(content, "passwordstate")) {
        cJSON_AddNumberToObject(content, "passwordstate", kPasswordStateGood);
    }
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "command", "userinfo");
    cJSON_AddItemToObject(root.get(), "content", content);
    return hxwire::PrintJson(root.get());
}

namespace {

void AddTexts(cJSON *object, const char *key, const std::vector<std::string> &texts)
{
    // The array is added even when texts is empty, giving for example "dns": [].
    cJSON *array = cJSON_AddArrayToObject(object, key);
    for (const std::string &text : texts) {
        cJSON_AddItemToArray(array, cJSON_CreateString(text.c_str()));
    }
}

} // namespace

std::string TunnelAnswerText(const Scenario &scenario,
                             const std::function<void(cJSON *gateways)> &extend)
{
    JsonPtr root(cJSON_CreateObject());
    const std::string address =
        scenario.controller.listen + ":" + std::to_string(scenario.controller.port);
    cJSON_AddStringToObject(root.get(), "address", address.c_str());
    // The tunnel object appears only when the scenario defines a tunnel. Within it, dns_domains is
    // the one list left out when empty.
    if (scenario.tunnel) {
        const ScenarioTunnel &tunnel = *scenario.tunnel;
        cJSON *object = cJSON_AddObjectToObject(root.get(), "tunnel");
        cJSON_AddStringToObject(object, "ip", tunnel.ip.c_str());
        cJSON_AddNumberToObject(object, "mask", tunnel.mask);
        cJSON_AddStringToObject(object, "ipv6", tunnel.ipv6.c_str());
        AddTexts(object, "dns", tunnel.dns);
        AddTexts(object, "dns6", tunnel.dns6);
        AddTexts(object, "hosts", tunnel.hosts);
        AddTexts(object, "networks", tunnel.networks);
        cJSON_AddNumberToObject(object, "port", tunnel.port);
        if (!tunnel.dns_domains.empty()) {
            AddTexts(object, "dns_domains", tunnel.dns_domains);
        }
    }
    cJSON *gateways = cJSON_AddArrayToObject(root.get(), "gateways");
    for (size_t index = 0; index < scenario.gateways.size(); ++index) {
        cJSON *item = cJSON_CreateObject();
        // index is the gateway's position in scenario.gateways, the same order NetworkContent
        // lists them in. The UiScenario's single gateway yields [{"index":0,"up":true}].
        cJSON_AddNumberToObject(item, "index", static_cast<double>(index));
        cJSON_AddBoolToObject(item, "up", scenario.gateways[index].up);
        cJSON_AddItemToArray(gateways, item);
    }
    if (extend) {
        // extend runs after the scenario's entries, so anything it appends follows them in the
        // array.
        extend(gateways);
    }
    return hxwire::PrintJson(root.get());
}

std::string NetworkContent(const Scenario &scenario)
{
    JsonPtr list(cJSON_CreateArray());
    // The order matches scenario.gateways, so a position here lines up with the index in
    // TunnelAnswerText.
    for (const ScenarioGateway &gateway : scenario.gateways) {
        cJSON *item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "gwhost", gateway.gwhost.c_str());
        cJSON_AddStringToObject(item, "gwname", gateway.gwname.c_str());
        cJSON_AddItemToArray(list.get(), item);
    }
    return hxwire::PrintJson(list.get());
}

std::string ResourceContent(const Scenario &scenario, const ScenarioUser &user)
{
    JsonPtr content(cJSON_CreateObject());
    cJSON_AddBoolToObject(content.get(), "resapplyauth", scenario.resapplyauth);
    cJSON *services = cJSON_AddArrayToObject(content.get(), "services");
    for (const ScenarioResource &resource : scenario.resources) {
        cJSON *item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "resid", resource.resid.c_str());
        cJSON_AddStringToObject(item, "name", resource.name.c_str());
        cJSON_AddStringToObject(item, "groupid", resource.groupid.c_str());
        cJSON_AddStringToObject(item, "mark", resource.mark.c_str());
        cJSON_AddStringToObject(item, "icon", resource.icon.c_str());
        cJSON_AddStringToObject(item, "link", resource.link.c_str());
        // The only per-user field: a resource is common when its resid is in this user's common
        // set.
        cJSON_AddBoolToObject(item, "common", user.common.count(resource.resid) != 0);
        cJSON_AddStringToObject(item, "appcode", resource.appcode.c_str());
        cJSON_AddStringToObject(item, "ssourl", resource.ssourl.c_str());
        cJSON_AddBoolToObject(item, "issso", resource.issso);
        cJSON_AddItemToArray(services, item);
    }
    return hxwire::PrintJson(content.get());
}

std::string VisibleContent(const Scenario &scenario)
{
    JsonPtr content(cJSON_CreateObject());
    cJSON *resources = cJSON_AddArrayToObject(content.get(), "resources");
    for (const VisibleResource &resource : scenario.visible_resources) {
        cJSON *item = cJSON_CreateObject();
        // Each pair holds a key and a pointer to the member, so all eight fields are written as
        // strings without copying them.
        for (const auto &field :
             {std::make_pair("resid", &resource.resid), std::make_pair("name", &resource.name),
              std::make_pair("groupid", &resource.groupid), std::make_pair("mark", &resource.mark),
              std::make_pair("icon", &resource.icon), std::make_pair("link", &resource.link),
              std::make_pair("status", &resource.status), std::make_pair("msg", &resource.msg)}) {
            cJSON_AddStringToObject(item, field.first, field.second->c_str());
        }
        cJSON_AddItemToArray(resources, item);
    }
    return hxwire::PrintJson(content.get());
}

std::string DeviceListContent(const Scenario &scenario, const std::string &user_name)
{
    JsonPtr list(cJSON_CreateArray());
    const ScenarioUser *user = nullptr;
    // Every user is scanned, so the last one with that name wins. A name with no user leaves
    // userid empty in each device.
    for (const ScenarioUser &candidate : scenario.users) {
        user = candidate.user == user_name ? &candidate : user;
    }
    for (const ScenarioDevice &device : scenario.devices) {
        // Only devices whose user field equals the name are listed, in scenario order.
        if (device.user != user_name) {
            continue;
        }
        cJSON *item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "name", device.name.c_str());
        cJSON_AddStringToObject(item, "entityid", device.entityid.c_str());
        cJSON_AddBoolToObject(item, "enable", device.enable);
        cJSON_AddBoolToObject(item, "bind", device.bind);
        cJSON_AddStringToObject(item, "userid", user != nullptr ? user->userid.c_str() : "");
        cJSON_AddStringToObject(item, "ip", device.ip.c_str());
        cJSON_AddStringToObject(item, "mac", device.mac.c_str());
        cJSON_AddStringToObject(item, "osverion", device.osverion.c_str());
        cJSON_AddStringToObject(item, "logintime", device.logintime.c_str());
        // The boolean is sent as the text "on" or "off".
        cJSON_AddStringToObject(item, "online", device.online ? "on" : "off");
        cJSON_AddStringToObject(item, "platform", device.platform.c_str());
        cJSON_AddItemToArray(list.get(), item);
    }
    return hxwire::PrintJson(list.get());
}

} // namespace controller_sim
