/*
 * Pins the exact JSON text each Encode_ function produces, comparing whole strings so that key
 * order, spacing, number-versus-string typing and escaping all count. Shared helpers build one
 * proxy agent and one identity that several requests reuse. A table pairs every encoder's output
 * with its expected text, and a second test checks that empty lists still appear as empty arrays.
 */
#include "hxprotocolpacket.h"

#include <gtest/gtest.h>
#include <string>

using namespace HXProtocolPacket;

namespace {

// Shared by five request types. The double quote in the password checks that it is escaped as \"
// while the non-ASCII user name stays unescaped.
AgentConfig Proxy()
{
    AgentConfig agent;
    agent.ip = "192.0.2.10";
    agent.port = 1080;
    agent.user = "代理用户";
    agent.password = "p\"x";
    return agent;
}

// The expected encoding of Proxy(), always the last member of a proxied request's content; in the
// raw string the backslash is the JSON escape itself.
const char kProxyJson[] =
    R"("agent":{"ip":"192.0.2.10","port":1080,"user":"代理用户","password":"p\"x"})";

// Positional fields, expected as userid, username and accesskey.
AccessIdentity Identity()
{
    return AccessIdentity{"u-1", "zhangsan", "ak-9"};
}

} // namespace

// The controller reads these texts as they are: keys in order, compact, UTF-8 unescaped.
TEST(Encode, EveryRequestHasItsExactText)
{
    // Every field has a distinct value so that a swapped key fails; ipaddr is expected nested as
    // location.ipaddr, and port as a bare JSON number.
    LoginParam login;
    login.ip = "198.51.100.1";
    login.backupip = "198.51.100.2";
    login.port = 55860;
    login.mode = "wechat";
    login.code = "c0de";
    login.user = "张三";
    login.password = "Secret#1";
    login.version = "3.8.1.0219";
    login.osversion = "linux";
    login.captcha = "x7Kp";
    login.ipaddr = "203.0.113.7";
    login.agent = Proxy();

    ServerGroup group{"198.51.100.1", "198.51.100.2", Proxy()};

    // Assigned as username, multiauth, code but expected as username, code, multiauth after ip and
    // backupip: the encoder fixes the key order, not the order of assignment.
    TokenInfo token;
    token.username = "zhangsan";
    token.multiauth = "sms";
    token.code = "123456";
    token.ip = "198.51.100.1";
    token.backupip = "198.51.100.2";
    token.agent = Proxy();

    ResetPasswordInfo reset;
    reset.password = "N3w!pass";
    reset.token = "tk";
    reset.ip = "198.51.100.1";
    // Still expected as "backupip":"", so empty strings are written, not dropped.
    reset.backupip = "";
    reset.agent = Proxy();

    CaptchaRequest captcha;
    captcha.ip = "198.51.100.1";
    captcha.backupip = "198.51.100.2";
    captcha.agent = Proxy();
    captcha.username = "zhangsan";

    // Empty userid and username still appear as empty strings.
    const SsoRequest sso{"", "", "oa", "https://oa.example.cn", "r1"};
    const CommonResourceChange common{"u-1", {"r1", "r2"}};
    // The last field is expected under type as the string "0", not as a number.
    const ResourceApply apply{"u-1", "zhangsan", "ak-9", {"r3"}, "0"};
    // appid and installflag are expected as JSON numbers, and the empty install time still appears
    // as "".
    const std::vector<InstalledApp> apps = {{12, "WPS", "11.1", 1, "2024-03-01 09:00:00"},
                                            {13, "钉钉", "7.0", 0, ""}};

    // Every output is computed before any comparison runs.
    const struct {
        std::string actual;
        std::string expected;
    } cases[] = {
        {Encode_LoginParam(login),
         std::string(
             R"({"command":"loginparam","content":{"ip":"198.51.100.1",)"
             R"("backupip":"198.51.100.2","port":55860,"mode":"wechat","code":"c0de",)"
             R"("user":"张三","password":"Secret#1","version":"3.8.1.0219",)"
             R"("osversion":"linux","captcha":"x7Kp","location":{"ipaddr":"203.0.113.7"},)") +
             kProxyJson + "}}"},
        {Encode_ServerGroup(group),
         std::string(R"({"command":"servergroup","content":{"main":"198.51.100.1",)"
                     R"("backup":"198.51.100.2",)") +
             kProxyJson + "}}"},
        {Encode_Token(token),
         std::string(
             R"({"command":"token","content":{"ip":"198.51.100.1","backupip":"198.51.100.2",)"
             R"("username":"zhangsan","code":"123456","multiauth":"sms",)") +
             kProxyJson + "}}"},
        {Encode_ResetPassword(reset),
         std::string(R"({"command":"resetpasswd","content":{"ip":"198.51.100.1","backupip":"",)"
                     R"("password":"N3w!pass","token":"tk",)") +
             kProxyJson + "}}"},
        {Encode_Captcha(captcha),
         std::string(
             R"({"command":"captcha","content":{"ip":"198.51.100.1","backupip":"198.51.100.2",)"
             R"("username":"zhangsan",)") +
             kProxyJson + "}}"},
        {Encode_DeviceList(Identity()),
         R"({"command":"devicelist","content":{"userid":"u-1","username":"zhangsan","accesskey":"ak-9"}})"},
        {Encode_Resources(Identity()),
         R"({"command":"resource","content":{"userid":"u-1","username":"zhangsan","accesskey":"ak-9"}})"},
        {Encode_VisibleResources(Identity()),
         R"({"command":"visibleres","content":{"userid":"u-1","username":"zhangsan","accesskey":"ak-9"}})"},
        {Encode_ModifyPassword("old\\pw", "新密码1"),
         R"({"command":"modifypwd","content":{"oldpwd":"old\\pw","newpwd":"新密码1"}})"},
        {Encode_Sso(sso),
         R"({"command":"ssoV2","content":{"userid":"","username":"","appcode":"oa",)"
         R"("link":"https://oa.example.cn","resid":"r1"}})"},
        {Encode_CommonResources(true, common),
         R"({"command":"addcomresV2","content":{"userid":"u-1","resid":["r1","r2"]}})"},
        {Encode_CommonResources(false, common),
         R"({"command":"delcomresV2","content":{"userid":"u-1","resid":["r1","r2"]}})"},
        {Encode_ApplyResources(apply),
         R"({"command":"applyres","content":{"userid":"u-1","username":"zhangsan",)"
         R"("accesskey":"ak-9","resid":["r3"],"type":"0"}})"},
        {Encode_InstalledApps("e-9", apps),
         R"({"command":"appinstall","content":{"entityid":"e-9","apps":[)"
         R"({"appid":12,"appname":"WPS","version":"11.1","installflag":1,)"
         R"("installtime":"2024-03-01 09:00:00"},)"
         R"({"appid":13,"appname":"钉钉","version":"7.0","installflag":0,"installtime":""}]}})"},
    };
    // EXPECT_EQ goes on after a mismatch, so every differing row is reported in one run.
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, c.actual);
    }
}

// Empty vectors must give [] under their key rather than dropping the key.
TEST(Encode, EmptyListsStillWriteTheirArrays)
{
    EXPECT_EQ(R"({"command":"appinstall","content":{"entityid":"e-9","apps":[]}})",
              Encode_InstalledApps("e-9", {}));
    EXPECT_EQ(R"({"command":"applyres","content":{"userid":"u","username":"n","accesskey":"k",)"
              R"("resid":[],"type":"1"}})",
              Encode_ApplyResources(ResourceApply{"u", "n", "k", {}, "1"}));
    EXPECT_EQ(R"({"command":"delcomresV2","content":{"userid":"u","resid":[]}})",
              Encode_CommonResources(false, CommonResourceChange{"u", {}}));
}
