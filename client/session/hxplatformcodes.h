#ifndef HXPLATFORMCODES_H
#define HXPLATFORMCODES_H

// The platform library's request kinds and event codes as the client knows
// them. The library is closed, so the client keeps its own copy of the
// numbers; the stand-in's table is held against this one by a test.
namespace HXPlatformCodes {

enum RequestKind : int {
    kModifyPasswordRequest = 0,
    kAcceptBindingRequest = 1,
    kUnbindDeviceRequest = 2,
    kDeviceOfflineRequest = 3,
    kCommonResourcesRequest = 4,
    kResourcesRequest = 5,
    kReapplyResourcesRequest = 7,
    kApplyResourcesRequest = 8,
    kVisibleResourcesRequest = 9,
    kDeviceListRequest = 10,
    kTunnelOffRequest = 11,
    kTunnelOnRequest = 12,
    kInstalledAppsRequest = 13,
    kSsoRequest = 14,
    kAuthCodeRequest = 15,
    kLocationReport = 18,
    kCaptchaRequest = 19,
    kLoginConfigRequest = 22,
    kServerConfigRequest = 23,
    kTokenRequest = 24,
    kResetPasswordRequest = 25,
};

enum EventCode : int {
    kLoginStepEvent = 0,
    kChallengeEvent = 1,
    kConnectedEvent = 2,
    kConnectionLostEvent = 3,
    kReconnectFailedEvent = 4,
    kGatewayUpEvent = 5,
    kGatewayDownEvent = 6,
    kVisitResultEvent = 7,
    kCaptchaTextEvent = 8,
    kUserProfileEvent = 9,
    kAccessKeyEvent = 10,
    kCommandEvent = 11,
    kTestKnockEvent = 12,
    kCaptchaAnswerEvent = 13,
    kLoginConfigEvent = 14,
    kTokenEvent = 15,
    kResetPasswordEvent = 16,
    kMultiauthConfigEvent = 17,
    kRequestFailedEvent = 18,
    kTunnelFailedEvent = 19,
    kTunnelDnsEvent = 20,
};

} // namespace HXPlatformCodes

#endif
