#ifndef HXPROTOCOLPACKET_H
#define HXPROTOCOLPACKET_H

#include <string>
#include <vector>

#include "hxprotocolrecords.h"

// The codec between the controller's JSON texts and the records. Stateless:
// a decoder fills its output from an answer text, an encoder returns the
// compact text of a request.
//
// Decoders never fail loudly: a missing key or a value of another kind leaves
// the field at the record's default. Record outputs are replaced as a whole
// (so nothing of an earlier answer survives); list outputs are appended to.
// Decoders that check the envelope first ("header check": result 100 or 110)
// return its outcome and leave their output untouched when it fails; the
// others return whether the text was a JSON object.
namespace HXProtocolPacket {

// Fills the header whatever the result; true when the result is 100 or 110.
// A failure is logged with the command and the comment.
bool Decode_ResponseHeader(const std::string &text, ResponseHeader &header);

// Whether a command or disposal action names a second-factor challenge
// ("challengeV2", "otp", "sms", "email").
bool IsChallengeKind(const std::string &name);
// "verifyV2", challenge actions of "disposal", "access" and "otp" answers.
bool Decode_Challenge(const std::string &text, ChallengeInfo &challenge);
// "network".
bool Decode_GatewayList(const std::string &text, std::vector<GatewayInfo> &gateways);
// "resgroup"; header check.
bool Decode_ResourceGroups(const std::string &text, std::vector<ResourceGroup> &groups);
// "menu"; header check. The list keeps the controller's order.
bool Decode_Menus(const std::string &text, std::vector<MenuItem> &menus);
// "devicelist"; header check.
bool Decode_DeviceList(const std::string &text, std::vector<DeviceInfo> &devices);
// "watermark"; header check.
bool Decode_Watermark(const std::string &text, WatermarkConfig &watermark);
// "resource"; header check. resapplyauth: the user may apply for more resources.
bool Decode_Resources(const std::string &text, bool &resapplyauth,
                      std::vector<ResourceInfo> &resources);
// "autoopen"; header check.
bool Decode_AutoOpen(const std::string &text, AutoOpenConfig &autoOpen);
// "sharedkey"; header check.
bool Decode_SharedKey(const std::string &text, std::string &sharedkey);
// "offline"; header check.
bool Decode_DeviceOffline(const std::string &text, DeviceOpResult &result);
// "devicebind".
bool Decode_DeviceBind(const std::string &text, DeviceOpResult &result);
// "offline_notify": the notice text.
bool Decode_Message(const std::string &text, std::string &message);
// "version".
bool Decode_Version(const std::string &text, VersionInfo &version);
// "disposal" and "access".
bool Decode_Disposal(const std::string &text, DisposalInfo &disposal);
// "softwaresite"; header check.
bool Decode_SoftwareList(const std::string &text, std::vector<SoftwareInfo> &software);
// "appcollection"; header check.
bool Decode_AppCollection(const std::string &text, std::vector<AppInfo> &apps);
// "visibleres"; header check.
bool Decode_VisibleResources(const std::string &text, std::vector<ResourceInfo> &resources);
// "authorityresultV2".
bool Decode_AuthorityResult(const std::string &text, AuthorityResult &result);
// "qrcode".
bool Decode_QrcodeToken(const std::string &text, QrcodeToken &token);
// "loginlogo" and "syslogo".
bool Decode_LogoFile(const std::string &text, LogoFile &logo);
// "sysconfig", with the event-tracking request parsed from its own JSON text.
bool Decode_SysConfig(const std::string &text, SysConfig &config);
// The captcha answer.
bool Decode_Captcha(const std::string &text, CaptchaInfo &captcha);
// The login-configuration answer: the WeChat login address, read only when
// the result is 110.
bool Decode_ThirdAuthConfig(const std::string &text, ThirdAuthConfig &config);
// The token answer; header check.
bool Decode_Token(const std::string &text, std::string &token);
// "ssoV2"; true only when the result is 100.
bool Decode_SsoAnswer(const std::string &text, SsoAnswer &answer);
// The user profile notice.
bool Decode_UserInfo(const std::string &text, UserInfo &user);
// Login step and visit notices.
bool Decode_EventResult(const std::string &text, EventResult &event);

std::string Encode_LoginParam(const LoginParam &param);
std::string Encode_ServerGroup(const ServerGroup &group);
std::string Encode_Token(const TokenInfo &token);
std::string Encode_ResetPassword(const ResetPasswordInfo &reset);
std::string Encode_Captcha(const CaptchaRequest &request);
std::string Encode_DeviceList(const AccessIdentity &identity);
std::string Encode_Resources(const AccessIdentity &identity);
std::string Encode_VisibleResources(const AccessIdentity &identity);
std::string Encode_ModifyPassword(const std::string &oldpwd, const std::string &newpwd);
std::string Encode_Sso(const SsoRequest &request);
// "addcomresV2" when add is set, "delcomresV2" otherwise.
std::string Encode_CommonResources(bool add, const CommonResourceChange &change);
std::string Encode_ApplyResources(const ResourceApply &apply);
std::string Encode_InstalledApps(const std::string &entityid,
                                 const std::vector<InstalledApp> &apps);

} // namespace HXProtocolPacket

#endif // HXPROTOCOLPACKET_H
