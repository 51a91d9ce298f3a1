// The client keeps its own request kinds and event codes, since in production
// the platform library is closed; the stand-ins share one table. Both must
// agree, number for number, and the client's requests must name the command
// the table expects for their kind.
#include "hxplatformcodes.h"
#include "hxprotocolpacket.h"
#include "json_value.h"
#include "protocol_table.h"

#include <gtest/gtest.h>
#include <set>

namespace {

using hxwire::EventCode;
using hxwire::RequestKind;
using namespace HXPlatformCodes;

// Each client request kind, its entry in the stand-ins' table, and the text
// the client sends with it (empty when it sends no JSON).
struct KindCase {
    // Compared with Code(table) and looked up in the table; the test requires each value to appear
    // in only one case.
    int client;
    RequestKind table;
    std::string text;
};

// Encoder arguments are arbitrary, because the test reads back only the command field of each JSON
// text. Reapply and apply resources share one encoder and argument, as do login and server config,
// so each pair passes only if the table gives both kinds the same command.
std::vector<KindCase> KindCases()
{
    using namespace HXProtocolPacket;
    return {
        {kModifyPasswordRequest, RequestKind::kModifyPassword, Encode_ModifyPassword("a", "b")},
        {kAcceptBindingRequest, RequestKind::kAcceptDeviceBinding, ""},
        {kUnbindDeviceRequest, RequestKind::kUnbindDevice, ""},
        {kDeviceOfflineRequest, RequestKind::kDeviceOffline, ""},
        {kCommonResourcesRequest, RequestKind::kCommonResources,
         Encode_CommonResources(true, CommonResourceChange{})},
        {kResourcesRequest, RequestKind::kResources, Encode_Resources(AccessIdentity{})},
        {kReapplyResourcesRequest, RequestKind::kReapplyResources,
         Encode_ApplyResources(ResourceApply{})},
        {kApplyResourcesRequest, RequestKind::kApplyResources,
         Encode_ApplyResources(ResourceApply{})},
        {kVisibleResourcesRequest, RequestKind::kVisibleResources,
         Encode_VisibleResources(AccessIdentity{})},
        {kDeviceListRequest, RequestKind::kDeviceList, Encode_DeviceList(AccessIdentity{})},
        {kTunnelOffRequest, RequestKind::kTunnelOff, ""},
        {kTunnelOnRequest, RequestKind::kTunnelOn, ""},
        {kInstalledAppsRequest, RequestKind::kInstalledApps, Encode_InstalledApps("e", {})},
        {kSsoRequest, RequestKind::kSso, Encode_Sso(SsoRequest{})},
        {kAuthCodeRequest, RequestKind::kSecondFactorCode, ""},
        {kLocationReport, RequestKind::kLocationReport, ""},
        {kCaptchaRequest, RequestKind::kCaptcha, Encode_Captcha(CaptchaRequest{})},
        {kLoginConfigRequest, RequestKind::kLoginConfig, Encode_ServerGroup(ServerGroup{})},
        {kServerConfigRequest, RequestKind::kServerConfig, Encode_ServerGroup(ServerGroup{})},
        {kTokenRequest, RequestKind::kToken, Encode_Token(TokenInfo{})},
        {kResetPasswordRequest, RequestKind::kResetPassword,
         Encode_ResetPassword(ResetPasswordInfo{})},
    };
}

// For every case the kind must be in the table, have the client's code, not repeat, and, when sent
// as JSON, name the table's command; the final count rules out table kinds the client lacks.
TEST(ProtocolTable, ClientRequestKindsMatchTheTableOneForOne)
{
    std::set<int> covered;
    for (const KindCase &c : KindCases()) {
        const hxwire::RequestKindInfo *info = hxwire::FindRequestKind(c.client);
        // ASSERT rather than EXPECT, since info is dereferenced just below.
        ASSERT_NE(nullptr, info) << "client kind " << c.client << " is missing from the table";
        // Tags every failure in this iteration with the table's name for the kind.
        SCOPED_TRACE(info->name);
        EXPECT_EQ(hxwire::Code(c.table), c.client);
        // insert reports false for a client code already seen in an earlier case.
        EXPECT_TRUE(covered.insert(c.client).second) << "listed twice";
        const bool json = info->text == hxwire::RequestText::kJson;
        // Empty text marks a kind sent without JSON, so a JSON kind with empty text fails here, as
        // does a non-JSON kind given text.
        EXPECT_EQ(json, !c.text.empty()) << "the client sends JSON for exactly the JSON kinds";
        if (json) {
            hxwire::JsonPtr root = hxwire::ParseJson(c.text);
            // The table's command must equal the command string in the parsed text; the text is
            // printed when they differ.
            EXPECT_EQ(info->command, hxwire::JsonStringOr(root.get(), "command")) << c.text;
        }
    }
    // Every covered code was found in the table and counted once, so only a larger table fails
    // here, for instance 22 table kinds against the 21 cases.
    EXPECT_EQ(std::size(hxwire::kRequestKinds), covered.size())
        << "the table has kinds the client does not know";
}

// Codes are paired by number, not by name: the client's connection-lost and command events map to
// the table's disconnected and command-answer codes.
TEST(ProtocolTable, ClientEventCodesMatchTheTableOneForOne)
{
    const std::pair<int, EventCode> pairs[] = {
        {kLoginStepEvent, EventCode::kLoginStep},
        {kChallengeEvent, EventCode::kChallenge},
        {kConnectedEvent, EventCode::kConnected},
        {kConnectionLostEvent, EventCode::kDisconnected},
        {kReconnectFailedEvent, EventCode::kReconnectFailed},
        {kGatewayUpEvent, EventCode::kGatewayUp},
        {kGatewayDownEvent, EventCode::kGatewayDown},
        {kVisitResultEvent, EventCode::kVisitResult},
        {kCaptchaTextEvent, EventCode::kCaptchaText},
        {kUserProfileEvent, EventCode::kUserProfile},
        {kAccessKeyEvent, EventCode::kAccessKey},
        {kCommandEvent, EventCode::kCommandAnswer},
        {kTestKnockEvent, EventCode::kKnockAnswer},
        {kCaptchaAnswerEvent, EventCode::kCaptchaAnswer},
        {kLoginConfigEvent, EventCode::kLoginConfig},
        {kTokenEvent, EventCode::kToken},
        {kResetPasswordEvent, EventCode::kResetPassword},
        {kMultiauthConfigEvent, EventCode::kMultiauthConfig},
        {kRequestFailedEvent, EventCode::kRequestFailed},
        {kTunnelFailedEvent, EventCode::kTunnelFailed},
        {kTunnelDnsEvent, EventCode::kTunnelDns},
    };
    // Both sides are compared as sets, so the order of pairs and of table entries does not matter.
    std::set<int> table;
    for (const hxwire::EventCodeInfo &info : hxwire::kEventCodes) {
        table.insert(hxwire::Code(info.code));
    }
    std::set<int> client;
    for (const auto &pair : pairs) {
        EXPECT_EQ(hxwire::Code(pair.second), pair.first);
        client.insert(pair.first);
    }
    EXPECT_EQ(table, client);
}

} // namespace
