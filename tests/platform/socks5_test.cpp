// The library's TLS sessions through a real SOCKS5 proxy (microsocks): the
// login and the requests sent before a login go through it, the knock goes
// directly, and a proxy that refuses or is not there is never gone around.
#include <gtest/gtest.h>

#include "json_value.h"
#include "platform_testbed.h"
#include "platformsdk.h"
#include "socks5_proxy.h"

using namespace platform_test;
using Event = EventLog::Event;

namespace {

constexpr int kConnectFailed = -12;
const char kProxyUser[] = "proxy-user";
const char kProxyPassword[] = "Proxy@2024";

struct ProxyCase {
    const char *name;
    bool with_password;   // the proxy asks for one
    const char *password; // what the client sends
    bool proxy_running;
    int result; // of the login's connection step, 0 when it logs in
};

// A login or request text with its "agent" block naming the proxy.
std::string ThroughProxy(const std::string &text, int port, const std::string &user,
                         const std::string &password)
{
    hxwire::JsonPtr root = hxwire::ParseJson(text);
    cJSON *content = cJSON_GetObjectItem(root.get(), "content");
    cJSON *agent = cJSON_CreateObject();
    cJSON_AddStringToObject(agent, "ip", "127.0.0.1");
    cJSON_AddNumberToObject(agent, "port", port);
    cJSON_AddStringToObject(agent, "user", user.c_str());
    cJSON_AddStringToObject(agent, "password", password.c_str());
    cJSON_DeleteItemFromObject(content, "agent");
    cJSON_AddItemToObject(content, "agent", agent);
    return hxwire::PrintJson(root.get());
}

class Socks5Test : public ::testing::TestWithParam<ProxyCase> {
protected:
    void SetUp() override
    {
        if (!hx_test::Socks5Proxy::Installed()) {
            GTEST_SKIP() << "microsocks is not installed";
        }
        const ProxyCase &c = GetParam();
        if (c.proxy_running) {
            proxy_ = std::make_unique<hx_test::Socks5Proxy>(c.with_password ? kProxyUser : "",
                                                            c.with_password ? kProxyPassword : "");
            port_ = proxy_->port();
        } else {
            port_ = hx_test::FreeLoopbackPort();
        }
        controller_ = std::make_unique<ControllerFixture>();
        ASSERT_EQ(0, QRVSDPInit(controller_->DataFolder().c_str(), 0));
        ASSERT_EQ(0, QRVSDPSetEventCallBack(&EventLog::Callback, &events_));
    }

    void TearDown() override
    {
        QRVSDPFini();
        controller_.reset();
    }

    std::string Via(const std::string &text)
    {
        const ProxyCase &c = GetParam();
        return ThroughProxy(text, port_, c.with_password ? kProxyUser : "", c.password);
    }

    std::unique_ptr<hx_test::Socks5Proxy> proxy_;
    int port_ = 0;
    std::unique_ptr<ControllerFixture> controller_;
    EventLog events_;
};

TEST_P(Socks5Test, LoginGoesThroughTheProxy)
{
    const ProxyCase &c = GetParam();
    ASSERT_EQ(0, QRVSDPLogin(0, Via(LoginText(controller_->Port(), "alice", "alice-pw")).c_str()));
    // The knock is UDP and goes directly in every case.
    EXPECT_EQ(0, JsonIntAt(events_.NextStep(0).text, "content.result"));
    const Event connected = events_.NextStep(c.result == 0 ? 2 : 1);
    EXPECT_EQ(c.result, JsonIntAt(connected.text, "content.result")) << connected.text;
    EXPECT_EQ(std::string::npos, connected.text.find(kProxyPassword));
}

TEST_P(Socks5Test, RequestsBeforeLoginGoThroughTheProxy)
{
    const ProxyCase &c = GetParam();
    const std::string request =
        RequestText("captcha", R"({"ip":"127.0.0.1","backupip":"","username":"alice",)"
                               R"("agent":{"ip":"","port":0,"user":"","password":""}})");
    // The port comes from the last login or knock text for the address.
    ASSERT_EQ(0, QRVSDPKnock(Via(LoginText(controller_->Port(), "alice", "alice-pw")).c_str()));
    events_.NextCode(12);
    ASSERT_EQ(0, QRVSDPSendRequest(19, Via(request).c_str()));
    const Event answer = events_.NextCode(13, std::chrono::seconds(10));
    EXPECT_EQ(c.result == 0 ? 110 : kConnectFailed, JsonIntAt(answer.text, "result"))
        << answer.text;
}

const ProxyCase kCases[] = {
    {"open_proxy", false, "", true, 0},
    {"password_accepted", true, kProxyPassword, true, 0},
    {"password_refused", true, "wrong", true, kConnectFailed},
    {"proxy_not_running", false, "", false, kConnectFailed},
};

INSTANTIATE_TEST_SUITE_P(Proxies, Socks5Test, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ProxyCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
