/*
 * Holds the JSON that the simulator and the resources page's tests share: a full login scenario
 * and small builders for control commands. The three fixed arrays are extern, so tests can read
 * the same text the scenario is built from. HomeScenario splices them into one document by string
 * concatenation, and the builders assemble their commands the same way with no escaping, so every
 * value they splice in must be plain text without quotes or backslashes.
 */
#include "home_scenario.h"

namespace home_test {

// r-files names the icon "no-such-icon" and r-desktop has no icon at all; every web link points to
// port 1 on 127.0.0.1.
extern const char kResources[] = R"([
  {"resid": "r-mail", "name": "Mail", "groupid": "g-office", "icon": "mail",
   "link": "http://127.0.0.1:1/mail"},
  {"resid": "r-oa", "name": "OA", "groupid": "g-office", "icon": "oa",
   "link": "http://127.0.0.1:1/oa", "ssourl": "http://127.0.0.1:1/sso", "issso": true},
  {"resid": "r-wiki", "name": "Wiki", "groupid": "g-dev", "icon": "wiki",
   "link": "HTTP://127.0.0.1:1/wiki"},
  {"resid": "r-files", "name": "Files", "groupid": "g-dev", "icon": "no-such-icon",
   "link": "ftp://127.0.0.1:1/pub"},
  {"resid": "r-ssh", "name": "Terminal", "groupid": "g-ops", "icon": "ssh",
   "link": "http://127.0.0.1:1/#/ssh?host=10"},
  {"resid": "r-db", "name": "Database", "groupid": "g-ops", "icon": "db",
   "link": "tcp://127.0.0.1:5432"},
  {"resid": "r-desktop", "name": "Desktop entry", "groupid": "g-ops",
   "link": "file:///usr/share/applications/http.desktop"}
])";

// Five groups, of which the resources above use only three.
extern const char kGroups[] = R"([
  {"groupid": "g-office", "groupname": "办公"}, {"groupid": "g-dev", "groupname": "研发"},
  {"groupid": "g-ops", "groupname": "运维"}, {"groupid": "g-fin", "groupname": "财务"},
  {"groupid": "g-hr", "groupname": "人事"}
])";

// One resource for each status value "0", "1" and "2"; the two that are not "0" carry a message.
extern const char kVisible[] = R"([
  {"resid": "r-crm", "name": "客户管理", "icon": "crm", "mark": "CRM", "status": "0"},
  {"resid": "r-hr", "name": "人事系统", "icon": "hr", "status": "1", "msg": "等待审批"},
  {"resid": "r-bi", "name": "报表平台", "icon": "bi", "status": "2", "msg": "申请被拒绝"}
])";

std::string HomeScenario()
{
    // The custom raw-string delimiter `json(` lets each piece contain `)"` and closes just before
    // a spliced array. r-mail is both the user's common resource and the auto-open target.
    return std::string(R"json({
  "controller": {"knock_secret": "test-installation-secret", "session_resume_seconds": 30},
  "users": [{"user": "demo", "password": "Demo@2024", "userid": "u-demo", "common": ["r-mail"]}],
  "resources": )json") +
           kResources + R"json(,
  "resapplyauth": true,
  "visible_resources": )json" +
           kVisible + R"json(,
  "gateways": [{"gwhost": "127.0.0.1:1", "gwname": "gw-a", "up": false},
               {"gwhost": "127.0.0.1:2", "gwname": "gw-b", "up": false}],
  "pushes": {
    "menu": {"menus": [{"menuid": 1, "menunamezh": "首页", "menuname_en": "Home", "sortname": 1}]},
    "resgroup": {"resgroups": )json" +
           kGroups + R"json(},
    "autoopen": {"type": "resource", "value": "r-mail"}
  }
})json";
}

// Ids are "g0", "g1", …, with no dash, unlike the scenario's groups. A count of 0 gives an empty
// groups array.
std::string GroupsCommand(int count)
{
    std::string list;
    for (int index = 0; index < count; ++index) {
        const std::string number = std::to_string(index);
        list += std::string(index == 0 ? "" : ",") + "{\"groupid\":\"g" + number +
                "\",\"groupname\":\"G" + number + "\"}";
    }
    return "{\"cmd\":\"groups\",\"groups\":[" + list + "]}";
}

// Every resource goes into "g-dev" with apply-authorisation turned off.
std::string ResourcesCommand(int count)
{
    std::string list;
    for (int index = 0; index < count; ++index) {
        const std::string number = std::to_string(index);
        list += std::string(index == 0 ? "" : ",") + "{\"resid\":\"r-" + number +
                "\",\"name\":\"R" + number +
                "\",\"groupid\":\"g-dev\",\"link\":\"http://127.0.0.1:1/" + number + "\"}";
    }
    return "{\"cmd\":\"resources\",\"resapplyauth\":false,\"resources\":[" + list + "]}";
}

std::string GatewayCommand(int index, bool up)
{
    return "{\"cmd\":\"gateway\",\"index\":" + std::to_string(index) +
           ",\"up\":" + (up ? "true" : "false") + "}";
}

// resid is spliced in unescaped, so it must hold no quote or backslash.
std::string AutoOpenNotice(const std::string &resid)
{
    return "{\"cmd\":\"notice\",\"command\":\"autoopen\",\"content\":{\"type\":\"resource\","
           "\"value\":\"" +
           resid + "\"}}";
}

std::string UnknownSsoResourcePush()
{
    // The push's "text" field is itself a JSON document encoded as a string, which is why its
    // quotes are escaped. "r-x" does not appear in kResources.
    return R"({"cmd":"push","event":11,"text":"{\"command\":\"resource\",\"result\":100,)"
           R"(\"content\":{\"resapplyauth\":false,\"services\":[{\"resid\":\"r-x\",)"
           R"(\"name\":\"X\",\"link\":\"http://127.0.0.1:1/x\",\"issso\":true}]}}"})";
}

} // namespace home_test
