/*
 * Describes each protocol record once, as a list of fields that each pair a JSON key with a member
 * pointer, and supplies two generic walks over such a list. Read copies matching keys from a JSON
 * object into a record, and Write appends a record's members to a JSON object. Read filters by
 * Level, so decoding an answer with keys at both levels takes one Read over the top object with
 * Level::kTop and another over "content" with the default. Write ignores Level and adds fields in
 * list order, which is why the request lists are kept in the order their keys are sent.
 * WithEnvelope prepends the command, result and comment keys that several answers carry beside
 * their own.
 */
#ifndef HXRECORDFIELDS_H
#define HXRECORDFIELDS_H

#include <string>
#include <variant>
#include <vector>

#include "cjsonobject.h"
#include "hxprotocolrecords.h"

// Each record described once, as its list of fields: JSON key, member and,
// through the member's type, its kind (string, int32 or bool). Defaults are
// the records' own initialisers. A field that is missing or of another kind
// keeps its default; the codec's decoders and encoders are walks over these
// lists plus the few keys that need more than a plain copy, which the
// comments beside the lists name.
namespace HXRecordFields {

// Where an answer carries the key: in "content" (or an array element), or
// beside "command" at the top.
enum class Level { kContent, kTop };

// One entry of a record's description. The variant's three alternatives limit fields to
// std::string, int32_t and bool members, so a member of any other type, such as the uint32_t
// colour or a vector, cannot be listed and has to be handled outside these lists.
template <typename Record> struct Field {
    using Member = std::variant<std::string Record::*, int32_t Record::*, bool Record::*>;
    // Lets a brace list of two or three items build a field; the variant picks its alternative
    // from the member pointer's type, and the level defaults to content.
    Field(const char *key, Member member, Level level = Level::kContent)
        : key(key), member(member), level(level)
    {
    }
    // Not owned: every list here passes a string literal, and any key must outlive the field that
    // points to it.
    const char *key;
    Member member;
    Level level;
};

// Order matters only to Write; Read looks each key up on its own, so an answer list may be in any
// order.
template <typename Record> using Fields = std::vector<Field<Record>>;

// Reads the fields of one level from json into record.
template <typename Record>
void Read(const CJsonObject &json, const Fields<Record> &fields, Record &record,
          Level level = Level::kContent)
{
    // Fields of the other level are skipped, so a record whose keys sit at both levels is filled
    // only after a Read at each level.
    for (const Field<Record> &field : fields) {
        if (field.level == level) {
            // The generic lambda is instantiated once per alternative, so CJsonObject needs a Get
            // for std::string, int32_t and bool; a key that Get cannot read leaves the member at
            // its default.
            std::visit([&](auto member) { json.Get(field.key, record.*member); }, field.member);
        }
    }
}

// Adds every field to json, in the order listed.
template <typename Record>
void Write(CJsonObject &json, const Fields<Record> &fields, const Record &record)
{
    // Level plays no part here: a request is one flat object, so moving a field in a request list
    // moves its key in what is sent.
    for (const Field<Record> &field : fields) {
        std::visit([&](auto member) { json.Add(field.key, record.*member); }, field.member);
    }
}

// ---- Answers ------------------------------------------------------------------------

inline const Fields<ResponseHeader> kHeaderFields = {
    {"result", &ResponseHeader::result, Level::kTop},
    {"command", &ResponseHeader::command, Level::kTop},
    {"nextcmd", &ResponseHeader::nextcmd, Level::kTop},
    {"comment", &ResponseHeader::comment, Level::kTop}};

// Takes the list by value and returns the copy with three top-level fields in front: command,
// result, comment. It compiles only for records that have members with those names, of types
// std::string, int32_t and std::string.
template <typename Record> Fields<Record> WithEnvelope(Fields<Record> fields)
{
    fields.insert(fields.begin(), {{"command", &Record::command, Level::kTop},
                                   {"result", &Record::result, Level::kTop},
                                   {"comment", &Record::comment, Level::kTop}});
    return fields;
}

// Fields of one MainAccount; ChallengeInfo::mainAccounts is a vector, so it has no entry in
// kChallengeFields.
inline const Fields<MainAccount> kMainAccountFields = {{"mainacctid", &MainAccount::mainacctid},
                                                       {"name", &MainAccount::name}};

// nextcmd, the challenge kind, is read beside "command" at the top; the other four come from
// "content".
inline const Fields<ChallengeInfo> kChallengeFields = {
    {"nextcmd", &ChallengeInfo::nextcmd, Level::kTop},
    {"multiauth", &ChallengeInfo::multiauth},
    {"status", &ChallengeInfo::status},
    {"sharedkey", &ChallengeInfo::sharedkey},
    {"checktimeout", &ChallengeInfo::checktimeout}};

// state has no entry, so every decoded gateway keeps its kGatewayConnecting default.
inline const Fields<GatewayInfo> kGatewayFields = {{"gwhost", &GatewayInfo::gwhost},
                                                   {"gwname", &GatewayInfo::gwname}};

inline const Fields<ResourceGroup> kResourceGroupFields = {
    {"groupid", &ResourceGroup::groupid}, {"groupname", &ResourceGroup::groupname}};

// Both numbers are read as int32; the menu route sorts by sortname, then by menuid.
inline const Fields<MenuItem> kMenuFields = {{"menuid", &MenuItem::menuid},
                                             {"menunamezh", &MenuItem::menunamezh},
                                             {"menuname_en", &MenuItem::menuname_en},
                                             {"sortname", &MenuItem::sortname}};

// "online" is a text on the wire; see ReadDevice.
inline const Fields<DeviceInfo> kDeviceFields = {{"name", &DeviceInfo::name},
                                                 {"entityid", &DeviceInfo::entityid},
                                                 {"enable", &DeviceInfo::enable},
                                                 {"bind", &DeviceInfo::bind},
                                                 {"userid", &DeviceInfo::userid},
                                                 {"ip", &DeviceInfo::ip},
                                                 {"mac", &DeviceInfo::mac},
                                                 {"osverion", &DeviceInfo::osversion},
                                                 {"logintime", &DeviceInfo::logintime},
                                                 {"platform", &DeviceInfo::platform}};

// "color" is a text on the wire; see Decode_Watermark.
inline const Fields<WatermarkConfig> kWatermarkFields = {
    {"switch", &WatermarkConfig::switchOn},   {"username", &WatermarkConfig::username},
    {"mobile", &WatermarkConfig::mobile},     {"email", &WatermarkConfig::email},
    {"datetime", &WatermarkConfig::datetime}, {"type", &WatermarkConfig::type},
    {"softtype", &WatermarkConfig::softtype}, {"size", &WatermarkConfig::size}};

// The keys that the elements of "services" and of "resources" share.
inline const Fields<ResourceInfo> kResourceFields = {
    {"resid", &ResourceInfo::resid},     {"name", &ResourceInfo::name},
    {"groupid", &ResourceInfo::groupid}, {"mark", &ResourceInfo::mark},
    {"icon", &ResourceInfo::icon},       {"link", &ResourceInfo::link}};
// Only in the elements of "services" ("resource" answer).
inline const Fields<ResourceInfo> kServiceFields = {{"common", &ResourceInfo::common},
                                                    {"appcode", &ResourceInfo::appcode},
                                                    {"ssourl", &ResourceInfo::ssourl},
                                                    {"issso", &ResourceInfo::issso}};
// Only in the elements of "resources" ("visibleres" answer).
inline const Fields<ResourceInfo> kVisibleResourceFields = {{"status", &ResourceInfo::status},
                                                            {"msg", &ResourceInfo::msg}};

inline const Fields<AutoOpenConfig> kAutoOpenFields = {{"type", &AutoOpenConfig::type},
                                                       {"value", &AutoOpenConfig::value}};

// result is read at the top beside "command", and entityid inside "content".
inline const Fields<DeviceOpResult> kDeviceOpFields = {
    {"result", &DeviceOpResult::result, Level::kTop}, {"entityid", &DeviceOpResult::entityid}};

inline const Fields<VersionInfo> kVersionFields = {{"latest", &VersionInfo::latest},
                                                   {"force", &VersionInfo::force},
                                                   {"type", &VersionInfo::type},
                                                   {"message", &VersionInfo::message},
                                                   {"urlx86", &VersionInfo::urlx86}};

// "nonconformity" is an array of texts; see Decode_Disposal.
inline const Fields<DisposalInfo> kDisposalFields = {{"action", &DisposalInfo::action},
                                                     {"status", &DisposalInfo::status},
                                                     {"sharekey", &DisposalInfo::sharekey},
                                                     {"multiauth", &DisposalInfo::multiauth},
                                                     {"scene", &DisposalInfo::scene},
                                                     {"policyname", &DisposalInfo::policyname},
                                                     {"prompttitle", &DisposalInfo::prompttitle},
                                                     {"solution", &DisposalInfo::solution},
                                                     {"errmsg", &DisposalInfo::errmsg}};

// Only the eight keys the controller sends; downloading and downloaded are not listed and stay
// false after decoding.
inline const Fields<SoftwareInfo> kSoftwareFields = {
    {"softwareId", &SoftwareInfo::softwareId},
    {"softwareName", &SoftwareInfo::softwareName},
    {"softwareInstallName", &SoftwareInfo::softwareInstallName},
    {"softwareSize", &SoftwareInfo::softwareSize},
    {"softwareVersion", &SoftwareInfo::softwareVersion},
    {"softwareIcon", &SoftwareInfo::softwareIcon},
    {"softwarePath", &SoftwareInfo::softwarePath},
    {"softwareDownload", &SoftwareInfo::softwareDownload}};

inline const Fields<AppInfo> kAppFields = {{"appid", &AppInfo::appid},
                                           {"appname", &AppInfo::appname}};

// With the envelope, a Read at Level::kTop fills command, result and comment, and a Read at the
// content level fills the four answer fields.
inline const Fields<AuthorityResult> kAuthorityFields =
    WithEnvelope<AuthorityResult>({{"state", &AuthorityResult::state},
                                   {"userid", &AuthorityResult::userid},
                                   {"username", &AuthorityResult::username},
                                   {"refreshkey", &AuthorityResult::refreshkey}});

inline const Fields<QrcodeToken> kQrcodeFields =
    WithEnvelope<QrcodeToken>({{"token", &QrcodeToken::token}});

// data is an ordinary string field here; the logo route passes its bytes on as a QByteArray.
inline const Fields<LogoFile> kLogoFields =
    WithEnvelope<LogoFile>({{"filename", &LogoFile::filename}, {"data", &LogoFile::data}});

inline const Fields<EventTrackHeader> kEventTrackHeaderFields = {
    {"key", &EventTrackHeader::key}, {"value", &EventTrackHeader::value}};

// The event-tracking request is a JSON text of its own; see Decode_SysConfig.
inline const Fields<SysConfig> kSysConfigFields =
    WithEnvelope<SysConfig>({{"uploaddumpswitch", &SysConfig::uploaddumpswitch},
                             {"uploaddumpaddr", &SysConfig::uploaddumpaddr},
                             {"eventtrackswitch", &SysConfig::eventtrackswitch}});

// entityid and remain are read at the top together with the envelope, while flag and captcha come
// from "content", so both Read passes are needed to fill the record.
inline const Fields<CaptchaInfo> kCaptchaFields =
    WithEnvelope<CaptchaInfo>({{"entityid", &CaptchaInfo::entityid, Level::kTop},
                               {"remain", &CaptchaInfo::remain, Level::kTop},
                               {"flag", &CaptchaInfo::flag},
                               {"captcha", &CaptchaInfo::captcha}});

// The WeChat address is picked from an array; see Decode_ThirdAuthConfig.
inline const Fields<ThirdAuthConfig> kThirdAuthFields = WithEnvelope<ThirdAuthConfig>({});

inline const Fields<SsoAnswer> kSsoAnswerFields =
    WithEnvelope<SsoAnswer>({{"link", &SsoAnswer::link}});

// passwordstate keeps its default of 2 when the profile lacks it or sends another kind;
// "orginazation" and "lastosverion" are matched exactly as spelled.
inline const Fields<UserInfo> kUserFields = {{"ctrladdr", &UserInfo::ctrladdr},
                                             {"localip", &UserInfo::localip},
                                             {"entityid", &UserInfo::entityid},
                                             {"user", &UserInfo::user},
                                             {"userid", &UserInfo::userid},
                                             {"telphone", &UserInfo::telphone},
                                             {"email", &UserInfo::email},
                                             {"icon_url", &UserInfo::icon_url},
                                             {"orginazation", &UserInfo::orginazation},
                                             {"department", &UserInfo::department},
                                             {"lastosverion", &UserInfo::lastosverion},
                                             {"lastlogintime", &UserInfo::lastlogintime},
                                             {"expiretime", &UserInfo::expiretime},
                                             {"passwordexpiretime", &UserInfo::passwordexpiretime},
                                             {"passwordstate", &UserInfo::passwordstate},
                                             {"statecomment", &UserInfo::statecomment}};

// One list serves both the login-step and the visit notices; the visit route passes on only result
// and comment.
inline const Fields<EventResult> kEventResultFields = {{"type", &EventResult::type},
                                                       {"result", &EventResult::result},
                                                       {"comment", &EventResult::comment}};

// ---- Requests, their keys in the order sent ------------------------------------------

inline const Fields<AgentConfig> kAgentFields = {{"ip", &AgentConfig::ip},
                                                 {"port", &AgentConfig::port},
                                                 {"user", &AgentConfig::user},
                                                 {"password", &AgentConfig::password}};

// Followed by "location" and "agent"; see Encode_LoginParam.
inline const Fields<LoginParam> kLoginFields = {{"ip", &LoginParam::ip},
                                                {"backupip", &LoginParam::backupip},
                                                {"port", &LoginParam::port},
                                                {"mode", &LoginParam::mode},
                                                {"code", &LoginParam::code},
                                                {"user", &LoginParam::user},
                                                {"password", &LoginParam::password},
                                                {"version", &LoginParam::version},
                                                {"osversion", &LoginParam::osversion},
                                                {"captcha", &LoginParam::captcha}};

// The requests below carry "agent" after these fields.
inline const Fields<ServerGroup> kServerGroupFields = {{"main", &ServerGroup::main},
                                                       {"backup", &ServerGroup::backup}};
// The key order is not TokenInfo's member order: the addresses come first, then username, code and
// multiauth, and Write sends them in this order.
inline const Fields<TokenInfo> kTokenFields = {{"ip", &TokenInfo::ip},
                                               {"backupip", &TokenInfo::backupip},
                                               {"username", &TokenInfo::username},
                                               {"code", &TokenInfo::code},
                                               {"multiauth", &TokenInfo::multiauth}};
// Sent as ip, backupip, password, token, with the agent added after them.
inline const Fields<ResetPasswordInfo> kResetPasswordFields = {
    {"ip", &ResetPasswordInfo::ip},
    {"backupip", &ResetPasswordInfo::backupip},
    {"password", &ResetPasswordInfo::password},
    {"token", &ResetPasswordInfo::token}};
// Sent as ip, backupip, username; the agent follows.
inline const Fields<CaptchaRequest> kCaptchaRequestFields = {
    {"ip", &CaptchaRequest::ip},
    {"backupip", &CaptchaRequest::backupip},
    {"username", &CaptchaRequest::username}};

inline const Fields<AccessIdentity> kIdentityFields = {{"userid", &AccessIdentity::userid},
                                                       {"username", &AccessIdentity::username},
                                                       {"accesskey", &AccessIdentity::accesskey}};

inline const Fields<SsoRequest> kSsoRequestFields = {{"userid", &SsoRequest::userid},
                                                     {"username", &SsoRequest::username},
                                                     {"appcode", &SsoRequest::appcode},
                                                     {"link", &SsoRequest::link},
                                                     {"resid", &SsoRequest::resid}};

// Followed by "resid" and "type"; see Encode_ApplyResources.
inline const Fields<ResourceApply> kApplyFields = {{"userid", &ResourceApply::userid},
                                                   {"username", &ResourceApply::username},
                                                   {"accesskey", &ResourceApply::accesskey}};

// appid and installflag are sent as int32 numbers, and the other three as texts.
inline const Fields<InstalledApp> kInstalledAppFields = {
    {"appid", &InstalledApp::appid},
    {"appname", &InstalledApp::appname},
    {"version", &InstalledApp::version},
    {"installflag", &InstalledApp::installflag},
    {"installtime", &InstalledApp::installtime}};

} // namespace HXRecordFields

#endif // HXRECORDFIELDS_H
