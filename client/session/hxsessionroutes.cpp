/*
 * Binds controller events and command answers to the session sink. Each table entry pairs an event
 * code or a command name with a handler that decodes the answer text into a record and calls a
 * sink method. Both tables are function-local statics, built on the first call and shared after
 * that. Most handlers are instances of a few templates: Decoded derives the record type from the
 * decoder's signature, Store and StoreText pass on the record or its text, and AnnounceHeader and
 * DeviceResult turn a result code into a success flag.
 */
#include "hxsessionroutes.h"

#include <QString>
#include <algorithm>

#include "base/hxlog.h"
#include "hxisessionsink.h"
#include "hxplatformcodes.h"
#include "hxprotocolpacket.h"

using namespace HXProtocolPacket;
using namespace HXPlatformCodes;
using controller_results::kPassed;
using controller_results::kSuccess;

namespace HXSessionRoutes {
namespace {

// QString::fromStdString reads the bytes as UTF-8, the encoding of every record text.
QString Text(const std::string &utf8)
{
    return QString::fromStdString(utf8);
}

// Declared only. The single specialisation matches a function of the form bool(const std::string
// &, Record &), so a decoder of any other shape, such as Decode_Resources with its extra flag,
// cannot go through Decoded and needs a handler of its own.
template <typename Decoder> struct DecodedBy;
template <typename Record> struct DecodedBy<bool (*)(const std::string &, Record &)> {
    using Type = Record;
};

// Default-constructs the record, lets the decoder fill it and drops the decoder's bool, so a text
// that fails to decode still yields a record, with whatever the decoder left in it.
template <auto Decode> auto Decoded(const std::string &text)
{
    typename DecodedBy<decltype(Decode)>::Type record;
    Decode(text, record);
    return record;
}

// The decoded record handed to a setter as it is.
template <auto Decode, auto Set> void Store(HXISessionSink &sink, const std::string &text)
{
    (sink.*Set)(Decoded<Decode>(text));
}

// A decoded text handed on as a QString.
template <auto Decode, auto Set> void StoreText(HXISessionSink &sink, const std::string &text)
{
    (sink.*Set)(Text(Decoded<Decode>(text)));
}

// The header's outcome, as "result equals expected", with its comment.
template <int32_t Expected, auto Notify>
void AnnounceHeader(HXISessionSink &sink, const std::string &text)
{
    const ResponseHeader header = Decoded<&Decode_ResponseHeader>(text);
    (sink.*Notify)(header.result == Expected, Text(header.comment));
}

void LoginStep(HXISessionSink &sink, const std::string &text)
{
    const EventResult step = Decoded<&Decode_EventResult>(text);
    sink.NotifyLoginStepResult(step.type, step.result, Text(step.comment));
}

void VisitResult(HXISessionSink &sink, const std::string &text)
{
    const EventResult visit = Decoded<&Decode_EventResult>(text);
    sink.NotifyVisitResult(visit.result, Text(visit.comment));
}

// Unlike AnnounceHeader, this passes the raw result code on instead of a comparison.
void TestKnock(HXISessionSink &sink, const std::string &text)
{
    const ResponseHeader header = Decoded<&Decode_ResponseHeader>(text);
    sink.NotifyTestSendSpa(header.result, Text(header.comment));
}

// The answer counts as passed when result equals kPassed; flag, whether a captcha is required, is
// passed on unchanged.
void CaptchaAnswer(HXISessionSink &sink, const std::string &text)
{
    const CaptchaInfo captcha = Decoded<&Decode_Captcha>(text);
    sink.NotifyUpdateCaptcha(captcha.result == kPassed, captcha.flag, Text(captcha.captcha));
}

// Only a kPassed result delivers the address; the sink learns of any other result through
// FeatureAnswerTimedOut.
void LoginConfig(HXISessionSink &sink, const std::string &text)
{
    const ThirdAuthConfig config = Decoded<&Decode_ThirdAuthConfig>(text);
    if (config.result == kPassed) {
        sink.SetFeatureText(Text(config.wechatLoginUrl));
    } else {
        sink.FeatureAnswerTimedOut();
    }
}

// The sink is not called; the comment goes only to the error log.
void RequestFailed(HXISessionSink &, const std::string &text)
{
    const ResponseHeader header = Decoded<&Decode_ResponseHeader>(text);
    HXLOG_ERROR("request error, %s", header.comment.c_str());
}

// The user sees a fixed text; the library's reason goes to the log.
void TunnelFailed(HXISessionSink &sink, const std::string &text)
{
    // An empty text skips both decoding and logging, but the tunnel stop is announced either way.
    if (!text.empty()) {
        const ResponseHeader header = Decoded<&Decode_ResponseHeader>(text);
        HXLOG_ERROR("tunnel failed, %s", header.comment.c_str());
    }
    sink.NotifyTunStop();
}

void Resources(HXISessionSink &sink, const std::string &text)
{
    // Starts false, which is the value passed on if the decoder does not set it.
    bool applyAuth = false;
    std::vector<ResourceInfo> resources;
    Decode_Resources(text, applyAuth, resources);
    sink.SetResourceList(resources, applyAuth);
}

// Sorted by sortname, then by menuid, before the context stores them.
void Menus(HXISessionSink &sink, const std::string &text)
{
    std::vector<MenuItem> menus = Decoded<&Decode_Menus>(text);
    // Example: (sortname 2, menuid 7), (1, 9), (2, 3) become (1, 9), (2, 3), (2, 7); stable_sort
    // keeps items that are equal in both keys in the order they arrived.
    std::stable_sort(menus.begin(), menus.end(), [](const MenuItem &a, const MenuItem &b) {
        return a.sortname != b.sortname ? a.sortname < b.sortname : a.menuid < b.menuid;
    });
    sink.SetMenuList(menus);
}

void Devices(HXISessionSink &sink, const std::string &text)
{
    // The whole raw answer goes to the debug log before decoding.
    HXLOG_DEBUG("%s", text.c_str());
    sink.SetDeviceList(Decoded<&Decode_DeviceList>(text));
}

// success means that result, read at the top level, equals kSuccess; entityid comes from
// "content".
template <auto Decode, auto Notify> void DeviceResult(HXISessionSink &sink, const std::string &text)
{
    const DeviceOpResult result = Decoded<Decode>(text);
    (sink.*Notify)(Text(result.entityid), result.result == kSuccess);
}

void QrcodeToken(HXISessionSink &sink, const std::string &text)
{
    sink.NotifyQrcodeKnock(Text(Decoded<&Decode_QrcodeToken>(text).token));
}

void AuthorityResult(HXISessionSink &sink, const std::string &text)
{
    const auto result = Decoded<&Decode_AuthorityResult>(text);
    // Both kSuccess and kPassed count; for any other result nothing is notified.
    if (result.result == kSuccess || result.result == kPassed) {
        sink.NotifyQrcodeAuthKnock(result.state);
    }
}

void Logo(HXISessionSink &sink, const std::string &text)
{
    const LogoFile logo = Decoded<&Decode_LogoFile>(text);
    // command tells the sink whether this is "loginlogo" or "syslogo", which share this handler,
    // and the image bytes are copied into a QByteArray without text conversion.
    sink.StoreLogo(Text(logo.command), Text(logo.filename), QByteArray::fromStdString(logo.data));
}

void CommonResourceChange(HXISessionSink &sink, const std::string &text)
{
    ResponseHeader header;
    // Here the decoder's bool is the outcome: true announces the update, and false announces its
    // failure and also passes the comment on as the refusal text.
    const bool changed = Decode_ResponseHeader(text, header);
    sink.NotifyCommonResourceUpdate(changed);
    if (!changed) {
        sink.NotifyCommonResourceRefused(Text(header.comment));
    }
}

} // namespace

// Events 3 (connection lost), 11 (command answers) and 15 (token answer) are
// the session's own.
const std::vector<EventRoute> &EventRoutes()
{
    using Sink = HXISessionSink;
    // Built on the first call; C++ makes this initialisation thread-safe, and every later call
    // returns the same table.
    static const std::vector<EventRoute> routes = {
        {kLoginStepEvent, &LoginStep},
        {kChallengeEvent, [](Sink &sink, const std::string &) { sink.NotifyChallengeAuth(); }},
        {kConnectedEvent,
         [](Sink &sink, const std::string &text) { sink.NotifyServerConnected(Text(text)); }},
        {kReconnectFailedEvent,
         [](Sink &sink, const std::string &) { sink.NotifyReConnectedError(); }},
        {kGatewayUpEvent,
         [](Sink &sink, const std::string &text) {
             // The text carries the gateway number; QString::toInt yields 0 for text that is not a
             // number.
             sink.NotifyGatewayConnected(Text(text).toInt());
         }},
        {kGatewayDownEvent,
         [](Sink &sink, const std::string &text) {
             sink.NotifyGatewayDisConnected(Text(text).toInt());
         }},
        {kVisitResultEvent, &VisitResult},
        {kCaptchaTextEvent,
         [](Sink &sink, const std::string &text) {
             // A captcha text event always counts as passed, with flag 1, through the same sink
             // call that the captcha answer uses.
             sink.NotifyUpdateCaptcha(true, 1, Text(text));
         }},
        {kUserProfileEvent, &Store<&Decode_UserInfo, &Sink::SetUserInfo>},
        {kAccessKeyEvent,
         [](Sink &sink, const std::string &text) { sink.SetAccessKey(Text(text)); }},
        {kTestKnockEvent, &TestKnock},
        {kCaptchaAnswerEvent, &CaptchaAnswer},
        {kLoginConfigEvent, &LoginConfig},
        {kResetPasswordEvent, &AnnounceHeader<kPassed, &Sink::NotifyResetPasswordResult>},
        {kMultiauthConfigEvent, &AnnounceHeader<kPassed, &Sink::NotifyMultiauthConfigResult>},
        {kRequestFailedEvent, &RequestFailed},
        {kTunnelFailedEvent, &TunnelFailed},
        {kTunnelDnsEvent,
         [](Sink &sink, const std::string &text) { sink.NotifyTunnelDns(Text(text)); }},
    };
    return routes;
}

// "disposal", "access", the challenge answers and "ssoV2" are the session's own.
const std::vector<CommandRoute> &CommandRoutes()
{
    using Sink = HXISessionSink;
    // Two pairs of names share a handler each: loginlogo with syslogo, and addcomresV2 with
    // delcomresV2.
    static const std::vector<CommandRoute> routes = {
        {"network", &Store<&Decode_GatewayList, &Sink::SetGatewayList>},
        {"resgroup", &Store<&Decode_ResourceGroups, &Sink::SetResourceGroups>},
        {"resource", &Resources},
        {"menu", &Menus},
        {"watermark", &Store<&Decode_Watermark, &Sink::SetWatermark>},
        {"devicelist", &Devices},
        {"offline", &DeviceResult<&Decode_DeviceOffline, &Sink::NotifyOfflineDeviceResult>},
        {"devicebind", &DeviceResult<&Decode_DeviceBind, &Sink::NotifyBindDeviceResult>},
        {"modifypwd", &AnnounceHeader<kSuccess, &Sink::NotifyModifyPasswordResult>},
        {"sharedkey", &StoreText<&Decode_SharedKey, &Sink::SetSharedKey>},
        {"softwaresite", &Store<&Decode_SoftwareList, &Sink::SetSoftwareList>},
        {"visibleres", &Store<&Decode_VisibleResources, &Sink::SetApplicableResources>},
        // UTF-8 like every other comment.
        {"applyres", &AnnounceHeader<kSuccess, &Sink::NotifyApproveResult>},
        {"appcollection", &Store<&Decode_AppCollection, &Sink::SetApplicationCollection>},
        {"qrcode", &QrcodeToken},
        {"authorityresultV2", &AuthorityResult},
        {"offline_notify", &StoreText<&Decode_Message, &Sink::NotifyServerOffline>},
        {"version", &Store<&Decode_Version, &Sink::SetVersionInfo>},
        {"loginlogo", &Logo},
        {"syslogo", &Logo},
        {"verifyV2", &Store<&Decode_Challenge, &Sink::SetChallengeInfo>},
        {"sysconfig", &Store<&Decode_SysConfig, &Sink::SetFeatureConfig>},
        {"addcomresV2", &CommonResourceChange},
        {"delcomresV2", &CommonResourceChange},
        {"autoopen", &Store<&Decode_AutoOpen, &Sink::SetAutoOpen>},
    };
    return routes;
}

} // namespace HXSessionRoutes
