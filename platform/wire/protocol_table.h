#ifndef PLATFORM_WIRE_PROTOCOL_TABLE_H
#define PLATFORM_WIRE_PROTOCOL_TABLE_H

#include <cstddef>
#include <optional>

namespace hxwire {

// Request kinds of QRVSDPSendRequest, as the library carries them to the
// controller in "request" frames.
enum class RequestKind : int {
    kModifyPassword = 0,
    kAcceptDeviceBinding = 1,
    kUnbindDevice = 2,
    kDeviceOffline = 3,
    kCommonResources = 4,
    kResources = 5,
    kReapplyResources = 7,
    kApplyResources = 8,
    kVisibleResources = 9,
    kDeviceList = 10,
    kTunnelOff = 11,
    kTunnelOn = 12,
    kInstalledApps = 13,
    kSso = 14,
    kSecondFactorCode = 15,
    kLocationReport = 18,
    kCaptcha = 19,
    kLoginConfig = 22,
    kServerConfig = 23,
    kToken = 24,
    kResetPassword = 25,
};

// Event codes of the library's callback.
enum class EventCode : int {
    kLoginStep = 0,
    kChallenge = 1,
    kConnected = 2,
    kDisconnected = 3,
    kReconnectFailed = 4,
    kGatewayUp = 5,
    kGatewayDown = 6,
    kVisitResult = 7,
    kCaptchaText = 8,
    kUserProfile = 9,
    kAccessKey = 10,
    kCommandAnswer = 11,
    kKnockAnswer = 12,
    kCaptchaAnswer = 13,
    kLoginConfig = 14,
    kToken = 15,
    kResetPassword = 16,
    kMultiauthConfig = 17,
    kRequestFailed = 18,
    kTunnelFailed = 19,
    kTunnelDns = 20,
};

constexpr int Code(RequestKind kind)
{
    return static_cast<int>(kind);
}
constexpr int Code(EventCode event)
{
    return static_cast<int>(event);
}

// What a request carries besides its kind.
enum class RequestText {
    kNone,     // nothing
    kOptional, // plain text, or nothing
    kPlain,    // plain text (an entity id, a code)
    kJson,     // a request text {"command":..., "content":{...}}
};

// Stages of a connection at the controller, as bit flags.
enum Stage : unsigned {
    kStagePreLogin = 1u << 0,      // no session: one request, then the connection ends
    kStageQrCode = 1u << 1,        // a QR code waits for its scan
    kStageSecondFactor = 1u << 2,  // the password was right; a second factor is due
    kStageDeviceBinding = 1u << 3, // the device must be trusted before the login completes
    kStageLoggedIn = 1u << 4,
};
constexpr unsigned kStagesInLogin = kStageQrCode | kStageSecondFactor | kStageDeviceBinding;
constexpr unsigned kStagesWithSession = kStagesInLogin | kStageLoggedIn;

struct RequestKindInfo {
    RequestKind kind;
    const char *name;    // for logs
    const char *command; // the command the request is about, also in failure answers
    RequestText text;
    unsigned stages; // where the controller serves it
    // The event of its own that answers it, for the requests before a login;
    // the others are answered with event 11 or with the session's events.
    std::optional<EventCode> answer_event;
};

// Every request kind. Requests before a login (captcha, login and server
// configuration, token, password reset) travel on a connection of their own
// when there is no session yet; once logged in, they share the session's.
inline constexpr RequestKindInfo kRequestKinds[] = {
    {RequestKind::kModifyPassword, "modify_password", "modifypwd", RequestText::kJson,
     kStageLoggedIn, std::nullopt},
    {RequestKind::kAcceptDeviceBinding, "accept_device_binding", "devicebind", RequestText::kNone,
     kStageDeviceBinding, std::nullopt},
    {RequestKind::kUnbindDevice, "unbind_device", "devicebind", RequestText::kPlain, kStageLoggedIn,
     std::nullopt},
    {RequestKind::kDeviceOffline, "device_offline", "offline", RequestText::kPlain, kStageLoggedIn,
     std::nullopt},
    {RequestKind::kCommonResources, "common_resources", "addcomresV2", RequestText::kJson,
     kStageLoggedIn, std::nullopt},
    {RequestKind::kResources, "resources", "resource", RequestText::kJson, kStageLoggedIn,
     std::nullopt},
    {RequestKind::kReapplyResources, "reapply_resources", "applyres", RequestText::kJson,
     kStageLoggedIn, std::nullopt},
    {RequestKind::kApplyResources, "apply_resources", "applyres", RequestText::kJson,
     kStageLoggedIn, std::nullopt},
    {RequestKind::kVisibleResources, "visible_resources", "visibleres", RequestText::kJson,
     kStageLoggedIn, std::nullopt},
    {RequestKind::kDeviceList, "device_list", "devicelist", RequestText::kJson, kStageLoggedIn,
     std::nullopt},
    {RequestKind::kTunnelOff, "tunnel_off", "tunnel", RequestText::kNone, kStageLoggedIn,
     std::nullopt},
    {RequestKind::kTunnelOn, "tunnel_on", "tunnel", RequestText::kNone, kStageLoggedIn,
     std::nullopt},
    {RequestKind::kInstalledApps, "installed_apps", "appinstall", RequestText::kJson,
     kStageLoggedIn, std::nullopt},
    {RequestKind::kSso, "sso", "ssoV2", RequestText::kJson, kStageLoggedIn, std::nullopt},
    {RequestKind::kSecondFactorCode, "second_factor_code", "challenge", RequestText::kPlain,
     kStageSecondFactor | kStageLoggedIn, std::nullopt},
    {RequestKind::kLocationReport, "location_report", "location", RequestText::kOptional,
     kStagesWithSession, std::nullopt},
    {RequestKind::kCaptcha, "captcha", "captcha", RequestText::kJson,
     kStagePreLogin | kStageLoggedIn, EventCode::kCaptchaAnswer},
    {RequestKind::kLoginConfig, "login_config", "servergroup", RequestText::kJson,
     kStagePreLogin | kStageLoggedIn, EventCode::kLoginConfig},
    {RequestKind::kServerConfig, "server_config", "servergroup", RequestText::kJson,
     kStagePreLogin | kStageLoggedIn, EventCode::kMultiauthConfig},
    {RequestKind::kToken, "token", "token", RequestText::kJson, kStagePreLogin | kStageLoggedIn,
     EventCode::kToken},
    {RequestKind::kResetPassword, "reset_password", "resetpasswd", RequestText::kJson,
     kStagePreLogin | kStageLoggedIn, EventCode::kResetPassword},
};

struct EventCodeInfo {
    EventCode code;
    const char *name;
};

inline constexpr EventCodeInfo kEventCodes[] = {
    {EventCode::kLoginStep, "login_step"},
    {EventCode::kChallenge, "challenge"},
    {EventCode::kConnected, "connected"},
    {EventCode::kDisconnected, "disconnected"},
    {EventCode::kReconnectFailed, "reconnect_failed"},
    {EventCode::kGatewayUp, "gateway_up"},
    {EventCode::kGatewayDown, "gateway_down"},
    {EventCode::kVisitResult, "visit_result"},
    {EventCode::kCaptchaText, "captcha_text"},
    {EventCode::kUserProfile, "user_profile"},
    {EventCode::kAccessKey, "access_key"},
    {EventCode::kCommandAnswer, "command_answer"},
    {EventCode::kKnockAnswer, "knock_answer"},
    {EventCode::kCaptchaAnswer, "captcha_answer"},
    {EventCode::kLoginConfig, "login_config"},
    {EventCode::kToken, "token"},
    {EventCode::kResetPassword, "reset_password"},
    {EventCode::kMultiauthConfig, "multiauth_config"},
    {EventCode::kRequestFailed, "request_failed"},
    {EventCode::kTunnelFailed, "tunnel_failed"},
    {EventCode::kTunnelDns, "tunnel_dns"},
};

// The entry of a request kind; null for a number that is no request kind.
constexpr const RequestKindInfo *FindRequestKind(int kind)
{
    for (const RequestKindInfo &info : kRequestKinds) {
        if (Code(info.kind) == kind) {
            return &info;
        }
    }
    return nullptr;
}

constexpr bool AllowedIn(const RequestKindInfo &info, Stage stage)
{
    return (info.stages & stage) != 0;
}

} // namespace hxwire

#endif
