/*
 * Translates between the controller's JSON texts and the protocol records, driven by the field
 * tables of HXRecordFields. A decoder wraps its text in Answer, which parses once and splits off
 * "content". The header-checked decoders first pass the top level through Decode_ResponseHeader.
 * Records are filled by Read, with header-level fields taken from the top object and the rest from
 * "content", into a fresh local record that is then assigned, so the output is replaced whole.
 * Lists are appended by AppendEach. Each encoder builds a "content" object with Write or Add, and
 * Request wraps it with its command into one compact text.
 */
#include "hxprotocolpacket.h"

#include <algorithm>
#include <cstdio>
#include <locale.h>

#include "base/hxlog.h"
#include "cjsonobject.h"
#include "hxrecordfields.h"

namespace HXProtocolPacket {
namespace {

using namespace HXRecordFields;

// An answer split into its top level and its "content" (object or array).
struct Answer {
    explicit Answer(const std::string &text) : top(text) { top.Get("content", content); }
    // Decoders without a header check return this: the text parsed without error and its top level
    // is an object.
    bool IsObject() const { return top.GetErrMsg().empty() && top.IsObject(); }

    CJsonObject top;
    CJsonObject content;
};

// The header check on an answer that is already parsed, so that checked
// decoders parse their text once.
bool Decode_ResponseHeader(const CJsonObject &top, ResponseHeader &header)
{
    // The header is filled before the result is tested, so a caller gets the command and comment
    // even when the check fails.
    Read(top, kHeaderFields, header, Level::kTop);
    // Only kSuccess and kPassed pass. Every other result is logged and fails, and the checked
    // decoders then leave their output untouched.
    if (header.result != controller_results::kSuccess &&
        header.result != controller_results::kPassed) {
        HXLOG_ERROR("command %s,%s", header.command.c_str(), header.comment.c_str());
        return false;
    }
    return true;
}

// For decoders that need only the verdict; the header itself is dropped.
bool PassesHeader(const Answer &answer)
{
    ResponseHeader header;
    return Decode_ResponseHeader(answer.top, header);
}

// Returns a copy of the member. A missing key gives a default object, which AppendEach reads as no
// elements.
CJsonObject Member(const CJsonObject &json, const char *key)
{
    CJsonObject member;
    json.Get(key, member);
    return member;
}

// The watermark colour "rgba(r, g, b, a)" as ARGB; 0 unless all four values
// are there. The decimal point is read the same whatever the user's locale.
uint32_t ParseColour(const std::string &text)
{
    // Created once and reused by every call. uselocale changes only the calling thread's locale,
    // and the previous one is restored right after sscanf, so other threads never see the switch.
    static const locale_t kCNumeric = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    const locale_t previous = uselocale(kCNumeric);
    int red = 0;
    int green = 0;
    int blue = 0;
    float alpha = 0;
    // Each space in the format matches any run of whitespace, including none, so
    // "rgba(255,0,0,0.5)" also reads four values.
    const int read = std::sscanf(text.c_str(), "rgba(%d, %d, %d, %f)", &red, &green, &blue, &alpha);
    uselocale(previous);
    if (read != 4) {
        return 0;
    }
    const auto channel = [](int value) { return static_cast<uint32_t>(std::clamp(value, 0, 255)); };
    const float opacity = alpha >= 0.0f ? std::min(alpha, 1.0f) : 0.0f; // also NaN to 0
    const uint32_t alphaByte = static_cast<uint32_t>(255 * opacity);
    // Example: "rgba(300, 10, -5, 0.5)" clamps to red 255, green 10, blue 0. The alpha is 255 *
    // 0.5 = 127.5, truncated to 127, giving 0x7FFF0A00.
    return alphaByte << 24 | channel(red) << 16 | channel(green) << 8 | channel(blue);
}

// ---- Reading ------------------------------------------------------------------------

// Both levels of an answer into a fresh record.
template <typename Record> Record ReadAnswer(const Answer &answer, const Fields<Record> &fields)
{
    // A fresh default record, so a field missing from this answer never keeps a value from an
    // earlier one.
    Record record;
    Read(answer.top, fields, record, Level::kTop);
    Read(answer.content, fields, record);
    return record;
}

void ReadDevice(const CJsonObject &json, DeviceInfo &device)
{
    // Anything but the exact text "on", including a missing key, leaves the device offline.
    Read(json, kDeviceFields, device);
    std::string online;
    json.Get("online", online);
    device.online = online == "on";
}

void ReadService(const CJsonObject &json, ResourceInfo &resource)
{
    // Services share the common resource fields; the second table adds the service-only fields to
    // the same record.
    Read(json, kResourceFields, resource);
    Read(json, kServiceFields, resource);
}

void ReadVisibleResource(const CJsonObject &json, ResourceInfo &resource)
{
    Read(json, kResourceFields, resource);
    Read(json, kVisibleResourceFields, resource);
}

// Appends one fresh record per element, read by `read`, in order; nothing for
// a missing or non-array value.
template <typename Record, typename Reader>
void AppendEach(const CJsonObject &array, std::vector<Record> &out, Reader read)
{
    out.reserve(out.size() + static_cast<size_t>(array.GetArraySize()));
    // Each element starts from a default record, so a field missing in one element never inherits
    // the previous element's value.
    array.ForEachItem([&out, &read](const CJsonObject &element) {
        Record record;
        read(element, record);
        out.push_back(std::move(record));
    });
}

template <typename Record>
void AppendEach(const CJsonObject &array, std::vector<Record> &out, const Fields<Record> &fields)
{
    // Adapts a field table to the reader form used above.
    AppendEach(array, out, [&fields](const CJsonObject &element, Record &record) {
        Read(element, fields, record);
    });
}

void AppendEach(const CJsonObject &array, std::vector<std::string> &out)
{
    // Each element is taken as one text.
    AppendEach(array, out,
               [](const CJsonObject &element, std::string &text) { element.Get(text); });
}

// Decodes a list answer: the array under key in "content", or "content" itself
// when key is null.
template <typename Record, typename Reader>
bool DecodeList(const std::string &text, const char *key, bool checkHeader,
                std::vector<Record> &out, Reader read)
{
    const Answer answer(text);
    // Checked lists fail on the header. Unchecked ones fail only when the text is not a JSON
    // object.
    if (checkHeader ? !PassesHeader(answer) : !answer.IsObject()) {
        return false;
    }
    // Appends without clearing: entries already in out stay ahead of the new ones.
    AppendEach(key ? Member(answer.content, key) : answer.content, out, read);
    return true;
}

// Decodes a record answer without the header check: true for a JSON object.
template <typename Record>
bool DecodeRecord(const std::string &text, const Fields<Record> &fields, Record &out)
{
    const Answer answer(text);
    // Assigned even when the text is not an object, so out is then reset to defaults while false
    // is returned.
    out = ReadAnswer(answer, fields);
    return answer.IsObject();
}

// Decodes one text of "content", after the header check when checked is set.
bool DecodeText(const std::string &text, const char *key, bool checked, std::string &out)
{
    const Answer answer(text);
    if (checked && !PassesHeader(answer)) {
        return false;
    }
    std::string decoded;
    answer.content.Get(key, decoded);
    out = std::move(decoded);
    // When checked, a passing header returns true even if the key is missing, and out becomes
    // empty. Unchecked, the result is only whether the text is an object.
    return checked || answer.IsObject();
}

// Decodes a record answer after the header check, which leaves out untouched
// when it fails.
template <typename Record>
bool DecodeChecked(const std::string &text, const Fields<Record> &fields, Record &out)
{
    const Answer answer(text);
    if (!PassesHeader(answer)) {
        return false;
    }
    // Reached only after a passing header, so out keeps its old value on any failure.
    out = ReadAnswer(answer, fields);
    return true;
}

} // namespace

bool Decode_ResponseHeader(const std::string &text, ResponseHeader &header)
{
    // Parses the text itself, for callers outside this file.
    return Decode_ResponseHeader(CJsonObject(text), header);
}

bool IsChallengeKind(const std::string &name)
{
    return name == "challengeV2" || name == "otp" || name == "sms" || name == "email";
}

bool Decode_Challenge(const std::string &text, ChallengeInfo &challenge)
{
    const Answer answer(text);
    ChallengeInfo decoded = ReadAnswer(answer, kChallengeFields);
    // The accounts go into the fresh record's list, so the challenge's list is replaced, not
    // appended to.
    AppendEach(Member(answer.content, "apmainacctlist"), decoded.mainAccounts, kMainAccountFields);
    // Assigned whether or not the text was an object.
    challenge = std::move(decoded);
    return answer.IsObject();
}

bool Decode_GatewayList(const std::string &text, std::vector<GatewayInfo> &gateways)
{
    // Here "content" itself is the array, and there is no header check.
    return DecodeList(text, nullptr, false, gateways, kGatewayFields);
}

bool Decode_ResourceGroups(const std::string &text, std::vector<ResourceGroup> &groups)
{
    return DecodeList(text, "resgroups", true, groups, kResourceGroupFields);
}

bool Decode_Menus(const std::string &text, std::vector<MenuItem> &menus)
{
    return DecodeList(text, "menus", true, menus, kMenuFields);
}

bool Decode_DeviceList(const std::string &text, std::vector<DeviceInfo> &devices)
{
    // Also the bare "content" array, but after the header check, with "online" read by ReadDevice.
    return DecodeList(text, nullptr, true, devices, ReadDevice);
}

bool Decode_Watermark(const std::string &text, WatermarkConfig &watermark)
{
    const Answer answer(text);
    if (!PassesHeader(answer)) {
        return false;
    }
    WatermarkConfig decoded = ReadAnswer(answer, kWatermarkFields);
    std::string colour;
    answer.content.Get("color", colour);
    // A missing or malformed colour gives 0.
    decoded.color = ParseColour(colour);
    watermark = decoded;
    return true;
}

bool Decode_Resources(const std::string &text, bool &resapplyauth,
                      std::vector<ResourceInfo> &resources)
{
    const Answer answer(text);
    if (!PassesHeader(answer)) {
        return false;
    }
    // Starts false, so an answer without the key resets resapplyauth to false, while services are
    // still appended to resources.
    bool applyAuth = false;
    answer.content.Get("resapplyauth", applyAuth);
    resapplyauth = applyAuth;
    AppendEach(Member(answer.content, "services"), resources, ReadService);
    return true;
}

bool Decode_AutoOpen(const std::string &text, AutoOpenConfig &autoOpen)
{
    return DecodeChecked(text, kAutoOpenFields, autoOpen);
}

bool Decode_SharedKey(const std::string &text, std::string &sharedkey)
{
    return DecodeText(text, "sharedkey", true, sharedkey);
}

bool Decode_DeviceOffline(const std::string &text, DeviceOpResult &result)
{
    return DecodeChecked(text, kDeviceOpFields, result);
}

bool Decode_DeviceBind(const std::string &text, DeviceOpResult &result)
{
    return DecodeRecord(text, kDeviceOpFields, result);
}

bool Decode_Message(const std::string &text, std::string &message)
{
    return DecodeText(text, "message", false, message);
}

bool Decode_Version(const std::string &text, VersionInfo &version)
{
    return DecodeRecord(text, kVersionFields, version);
}

bool Decode_Disposal(const std::string &text, DisposalInfo &disposal)
{
    const Answer answer(text);
    DisposalInfo decoded = ReadAnswer(answer, kDisposalFields);
    // "nonconformity" is an array of texts.
    AppendEach(Member(answer.content, "nonconformity"), decoded.nonconformity);
    disposal = std::move(decoded);
    return answer.IsObject();
}

bool Decode_SoftwareList(const std::string &text, std::vector<SoftwareInfo> &software)
{
    return DecodeList(text, "softwareList", true, software, kSoftwareFields);
}

bool Decode_AppCollection(const std::string &text, std::vector<AppInfo> &apps)
{
    return DecodeList(text, "apps", true, apps, kAppFields);
}

bool Decode_VisibleResources(const std::string &text, std::vector<ResourceInfo> &resources)
{
    return DecodeList(text, "resources", true, resources, ReadVisibleResource);
}

bool Decode_AuthorityResult(const std::string &text, AuthorityResult &result)
{
    return DecodeRecord(text, kAuthorityFields, result);
}

bool Decode_QrcodeToken(const std::string &text, QrcodeToken &token)
{
    return DecodeRecord(text, kQrcodeFields, token);
}

bool Decode_LogoFile(const std::string &text, LogoFile &logo)
{
    return DecodeRecord(text, kLogoFields, logo);
}

bool Decode_SysConfig(const std::string &text, SysConfig &config)
{
    const Answer answer(text);
    SysConfig decoded = ReadAnswer(answer, kSysConfigFields);
    // The event-tracking request travels as a JSON text inside the string.
    std::string requestText;
    // A missing key leaves requestText empty; its parse then yields no url and no headers, and the
    // record keeps its defaults.
    answer.content.Get("eventtrackrequest", requestText);
    const CJsonObject request(requestText);
    request.Get("url", decoded.eventTrackRequest.url);
    AppendEach(Member(request, "header"), decoded.eventTrackRequest.headers,
               kEventTrackHeaderFields);
    config = std::move(decoded);
    return answer.IsObject();
}

bool Decode_Captcha(const std::string &text, CaptchaInfo &captcha)
{
    return DecodeRecord(text, kCaptchaFields, captcha);
}

bool Decode_ThirdAuthConfig(const std::string &text, ThirdAuthConfig &config)
{
    const Answer answer(text);
    ThirdAuthConfig decoded = ReadAnswer(answer, kThirdAuthFields);
    // Only kPassed reads the list; kSuccess leaves wechatLoginUrl at its default.
    if (decoded.result == controller_results::kPassed) {
        // A later "wechat" entry replaces an earlier one whole, even when its
        // address is missing or not a string.
        Member(answer.content, "thirdauthconfig").ForEachItem([&decoded](const CJsonObject &entry) {
            std::string type;
            entry.Get("type", type);
            if (type == "wechat") {
                std::string loginUrl;
                entry.Get("loginurl", loginUrl);
                decoded.wechatLoginUrl = std::move(loginUrl);
            }
        });
    }
    config = std::move(decoded);
    return answer.IsObject();
}

bool Decode_Token(const std::string &text, std::string &token)
{
    return DecodeText(text, "token", true, token);
}

bool Decode_SsoAnswer(const std::string &text, SsoAnswer &answerOut)
{
    // The object check is ignored. The answer is replaced either way, and only kSuccess counts, so
    // kPassed returns false here, unlike the header check.
    DecodeRecord(text, kSsoAnswerFields, answerOut);
    return answerOut.result == controller_results::kSuccess;
}

bool Decode_UserInfo(const std::string &text, UserInfo &user)
{
    return DecodeRecord(text, kUserFields, user);
}

bool Decode_EventResult(const std::string &text, EventResult &event)
{
    return DecodeRecord(text, kEventResultFields, event);
}

// ---- Requests ------------------------------------------------------------------

namespace {

template <typename Record> CJsonObject Object(const Fields<Record> &fields, const Record &record)
{
    CJsonObject json;
    Write(json, fields, record);
    return json;
}

// The fields, then the proxy block "agent".
template <typename Record> CJsonObject WithAgent(const Fields<Record> &fields, const Record &record)
{
    CJsonObject content = Object(fields, record);
    // The record must carry an agent member, written as a nested object after its own fields.
    content.Add("agent", Object(kAgentFields, record.agent));
    return content;
}

CJsonObject StringArray(const std::vector<std::string> &texts)
{
    // Starts as an array, so an empty list is still sent as an array.
    CJsonObject array = CJsonObject::NewArray();
    for (const std::string &text : texts) {
        array.Add(text);
    }
    return array;
}

std::string Request(const std::string &command, const CJsonObject &content)
{
    CJsonObject request;
    request.Add("command", command);
    request.Add("content", content);
    // The request's only keys are "command" and "content".
    return request.ToString();
}

} // namespace

std::string Encode_LoginParam(const LoginParam &param)
{
    CJsonObject location;
    // The login's address travels nested under "location", not among the login fields.
    location.Add("ipaddr", param.ipaddr);
    CJsonObject content = Object(kLoginFields, param);
    content.Add("location", location);
    content.Add("agent", Object(kAgentFields, param.agent));
    return Request("loginparam", content);
}

std::string Encode_ServerGroup(const ServerGroup &group)
{
    return Request("servergroup", WithAgent(kServerGroupFields, group));
}

std::string Encode_Token(const TokenInfo &token)
{
    return Request("token", WithAgent(kTokenFields, token));
}

std::string Encode_ResetPassword(const ResetPasswordInfo &reset)
{
    return Request("resetpasswd", WithAgent(kResetPasswordFields, reset));
}

std::string Encode_Captcha(const CaptchaRequest &request)
{
    return Request("captcha", WithAgent(kCaptchaRequestFields, request));
}

std::string Encode_DeviceList(const AccessIdentity &identity)
{
    return Request("devicelist", Object(kIdentityFields, identity));
}

std::string Encode_Resources(const AccessIdentity &identity)
{
    return Request("resource", Object(kIdentityFields, identity));
}

std::string Encode_VisibleResources(const AccessIdentity &identity)
{
    return Request("visibleres", Object(kIdentityFields, identity));
}

std::string Encode_ModifyPassword(const std::string &oldpwd, const std::string &newpwd)
{
    CJsonObject content;
    content.Add("oldpwd", oldpwd);
    content.Add("newpwd", newpwd);
    return Request("modifypwd", content);
}

std::string Encode_Sso(const SsoRequest &request)
{
    return Request("ssoV2", Object(kSsoRequestFields, request));
}

std::string Encode_CommonResources(bool add, const CommonResourceChange &change)
{
    CJsonObject content;
    content.Add("userid", change.userid);
    content.Add("resid", StringArray(change.resid));
    // The same content serves both commands; only the command name tells adding from removing.
    return Request(add ? "addcomresV2" : "delcomresV2", content);
}

std::string Encode_ApplyResources(const ResourceApply &apply)
{
    CJsonObject content = Object(kApplyFields, apply);
    content.Add("resid", StringArray(apply.resid));
    // "resid" and "type" are added after the table fields, outside kApplyFields.
    content.Add("type", apply.type);
    return Request("applyres", content);
}

std::string Encode_InstalledApps(const std::string &entityid, const std::vector<InstalledApp> &apps)
{
    CJsonObject list = CJsonObject::NewArray();
    for (const InstalledApp &app : apps) {
        // Each app becomes one object in the "apps" array, in the order given.
        list.Add(Object(kInstalledAppFields, app));
    }
    CJsonObject content;
    content.Add("entityid", entityid);
    content.Add("apps", list);
    return Request("appinstall", content);
}

} // namespace HXProtocolPacket
