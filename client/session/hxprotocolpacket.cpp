#include "hxprotocolpacket.h"

#include <algorithm>
#include <cstdio>
#include <locale.h>

#include "cjsonobject.h"
#include "core/hxlog.h"

namespace HXProtocolPacket {
namespace {

// An answer split into its top level and its "content" (object or array).
struct Answer {
  explicit Answer(const std::string &text) : top(text) {
    top.Get("content", content);
  }
  bool IsObject() const { return top.GetErrMsg().empty() && top.IsObject(); }

  CJsonObject top;
  CJsonObject content;
};

// The header check on an answer that is already parsed, so that checked
// decoders parse their text once.
bool Decode_ResponseHeader(const CJsonObject &top, ResponseHeader &header) {
  top.Get("result", header.result);
  top.Get("command", header.command);
  top.Get("nextcmd", header.nextcmd);
  top.Get("comment", header.comment);
  if (header.result != controller_results::kSuccess &&
      header.result != controller_results::kPassed) {
    HXLOG_ERROR("command %s,%s", header.command.c_str(),
                header.comment.c_str());
    return false;
  }
  return true;
}

bool PassesHeader(const Answer &answer) {
  ResponseHeader header;
  return Decode_ResponseHeader(answer.top, header);
}

CJsonObject Member(const CJsonObject &json, const char *key) {
  CJsonObject member;
  json.Get(key, member);
  return member;
}

void ReadEnvelope(const CJsonObject &top, std::string &command, int32_t &result,
                  std::string &comment) {
  top.Get("command", command);
  top.Get("result", result);
  top.Get("comment", comment);
}

// The watermark colour "rgba(r, g, b, a)" as ARGB; 0 unless all four values
// are there. The decimal point is read the same whatever the user's locale.
uint32_t ParseColour(const std::string &text) {
  static const locale_t kCNumeric =
      newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  const locale_t previous = uselocale(kCNumeric);
  int red = 0;
  int green = 0;
  int blue = 0;
  float alpha = 0;
  const int read = std::sscanf(text.c_str(), "rgba(%d, %d, %d, %f)", &red,
                               &green, &blue, &alpha);
  uselocale(previous);
  if (read != 4) {
    return 0;
  }
  const auto channel = [](int value) {
    return static_cast<uint32_t>(std::clamp(value, 0, 255));
  };
  const float opacity =
      alpha >= 0.0f ? std::min(alpha, 1.0f) : 0.0f; // also NaN to 0
  const uint32_t alphaByte = static_cast<uint32_t>(255 * opacity);
  return alphaByte << 24 | channel(red) << 16 | channel(green) << 8 |
         channel(blue);
}

// ---- Elements of arrays
// --------------------------------------------------------

void Read(const CJsonObject &element, std::string &text) { element.Get(text); }

void Read(const CJsonObject &json, MainAccount &account) {
  json.Get("mainacctid", account.mainacctid);
  json.Get("name", account.name);
}

void Read(const CJsonObject &json, GatewayInfo &gateway) {
  json.Get("gwhost", gateway.gwhost);
  json.Get("gwname", gateway.gwname);
}

void Read(const CJsonObject &json, ResourceGroup &group) {
  json.Get("groupid", group.groupid);
  json.Get("groupname", group.groupname);
}

void Read(const CJsonObject &json, MenuItem &menu) {
  json.Get("menuid", menu.menuid);
  json.Get("menunamezh", menu.menunamezh);
  json.Get("menuname_en", menu.menuname_en);
  json.Get("sortname", menu.sortname);
}

void Read(const CJsonObject &json, DeviceInfo &device) {
  json.Get("name", device.name);
  json.Get("entityid", device.entityid);
  json.Get("enable", device.enable);
  json.Get("bind", device.bind);
  json.Get("userid", device.userid);
  json.Get("ip", device.ip);
  json.Get("mac", device.mac);
  json.Get("osverion", device.osversion);
  json.Get("logintime", device.logintime);
  std::string online;
  json.Get("online", online);
  device.online = online == "on";
  json.Get("platform", device.platform);
}

// The keys that the elements of "services" and of "resources" share.
void ReadResourceCommon(const CJsonObject &json, ResourceInfo &resource) {
  json.Get("resid", resource.resid);
  json.Get("name", resource.name);
  json.Get("groupid", resource.groupid);
  json.Get("mark", resource.mark);
  json.Get("icon", resource.icon);
  json.Get("link", resource.link);
}

// An element of "services" in the "resource" answer.
void ReadService(const CJsonObject &json, ResourceInfo &resource) {
  ReadResourceCommon(json, resource);
  json.Get("common", resource.common);
  json.Get("appcode", resource.appcode);
  json.Get("ssourl", resource.ssourl);
  json.Get("issso", resource.issso);
}

// An element of "resources" in the "visibleres" answer.
void ReadVisibleResource(const CJsonObject &json, ResourceInfo &resource) {
  ReadResourceCommon(json, resource);
  json.Get("status", resource.status);
  json.Get("msg", resource.msg);
}

void Read(const CJsonObject &json, SoftwareInfo &software) {
  json.Get("softwareId", software.softwareId);
  json.Get("softwareName", software.softwareName);
  json.Get("softwareInstallName", software.softwareInstallName);
  json.Get("softwareSize", software.softwareSize);
  json.Get("softwareVersion", software.softwareVersion);
  json.Get("softwareIcon", software.softwareIcon);
  json.Get("softwarePath", software.softwarePath);
  json.Get("softwareDownload", software.softwareDownload);
}

void Read(const CJsonObject &json, AppInfo &app) {
  json.Get("appid", app.appid);
  json.Get("appname", app.appname);
}

void Read(const CJsonObject &json, EventTrackHeader &header) {
  json.Get("key", header.key);
  json.Get("value", header.value);
}

// Appends one fresh record per element, read by `read`, in order; nothing for
// a missing or non-array value.
template <typename Record, typename Reader>
void AppendEach(const CJsonObject &array, std::vector<Record> &out,
                Reader read) {
  out.reserve(out.size() + static_cast<size_t>(array.GetArraySize()));
  array.ForEachItem([&out, &read](const CJsonObject &element) {
    Record record;
    read(element, record);
    out.push_back(std::move(record));
  });
}

template <typename Record>
void AppendEach(const CJsonObject &array, std::vector<Record> &out) {
  AppendEach(array, out, [](const CJsonObject &element, Record &record) {
    Read(element, record);
  });
}

// Decodes a list answer: the array under key in "content", or "content" itself
// when key is null.
template <typename Record>
bool DecodeList(const std::string &text, const char *key, bool checkHeader,
                std::vector<Record> &out) {
  const Answer answer(text);
  if (checkHeader ? !PassesHeader(answer) : !answer.IsObject()) {
    return false;
  }
  AppendEach(key ? Member(answer.content, key) : answer.content, out);
  return true;
}

} // namespace

bool Decode_ResponseHeader(const std::string &text, ResponseHeader &header) {
  return Decode_ResponseHeader(CJsonObject(text), header);
}

bool Decode_Challenge(const std::string &text, ChallengeInfo &challenge) {
  const Answer answer(text);
  ChallengeInfo decoded;
  answer.top.Get("nextcmd", decoded.nextcmd);
  answer.content.Get("multiauth", decoded.multiauth);
  answer.content.Get("status", decoded.status);
  answer.content.Get("sharedkey", decoded.sharedkey);
  answer.content.Get("checktimeout", decoded.checktimeout);
  AppendEach(Member(answer.content, "apmainacctlist"), decoded.mainAccounts);
  challenge = std::move(decoded);
  return answer.IsObject();
}

bool Decode_GatewayList(const std::string &text,
                        std::vector<GatewayInfo> &gateways) {
  return DecodeList(text, nullptr, false, gateways);
}

bool Decode_ResourceGroups(const std::string &text,
                           std::vector<ResourceGroup> &groups) {
  return DecodeList(text, "resgroups", true, groups);
}

bool Decode_Menus(const std::string &text, std::vector<MenuItem> &menus) {
  return DecodeList(text, "menus", true, menus);
}

bool Decode_DeviceList(const std::string &text,
                       std::vector<DeviceInfo> &devices) {
  return DecodeList(text, nullptr, true, devices);
}

bool Decode_Watermark(const std::string &text, WatermarkConfig &watermark) {
  const Answer answer(text);
  if (!PassesHeader(answer)) {
    return false;
  }
  const CJsonObject &content = answer.content;
  WatermarkConfig decoded;
  content.Get("switch", decoded.switchOn);
  content.Get("username", decoded.username);
  content.Get("mobile", decoded.mobile);
  content.Get("email", decoded.email);
  content.Get("datetime", decoded.datetime);
  content.Get("type", decoded.type);
  content.Get("softtype", decoded.softtype);
  std::string colour;
  content.Get("color", colour);
  decoded.color = ParseColour(colour);
  content.Get("size", decoded.size);
  watermark = decoded;
  return true;
}

bool Decode_Resources(const std::string &text, bool &resapplyauth,
                      std::vector<ResourceInfo> &resources) {
  const Answer answer(text);
  if (!PassesHeader(answer)) {
    return false;
  }
  bool applyAuth = false;
  answer.content.Get("resapplyauth", applyAuth);
  resapplyauth = applyAuth;
  AppendEach(Member(answer.content, "services"), resources, ReadService);
  return true;
}

bool Decode_AutoOpen(const std::string &text, AutoOpenConfig &autoOpen) {
  const Answer answer(text);
  if (!PassesHeader(answer)) {
    return false;
  }
  AutoOpenConfig decoded;
  answer.content.Get("type", decoded.type);
  answer.content.Get("value", decoded.value);
  autoOpen = std::move(decoded);
  return true;
}

bool Decode_SharedKey(const std::string &text, std::string &sharedkey) {
  const Answer answer(text);
  if (!PassesHeader(answer)) {
    return false;
  }
  std::string decoded;
  answer.content.Get("sharedkey", decoded);
  sharedkey = std::move(decoded);
  return true;
}

namespace {

DeviceOpResult ReadDeviceOpResult(const Answer &answer) {
  DeviceOpResult decoded;
  answer.top.Get("result", decoded.result);
  answer.content.Get("entityid", decoded.entityid);
  return decoded;
}

} // namespace

bool Decode_DeviceOffline(const std::string &text, DeviceOpResult &result) {
  const Answer answer(text);
  if (!PassesHeader(answer)) {
    return false;
  }
  result = ReadDeviceOpResult(answer);
  return true;
}

bool Decode_DeviceBind(const std::string &text, DeviceOpResult &result) {
  const Answer answer(text);
  result = ReadDeviceOpResult(answer);
  return answer.IsObject();
}

bool Decode_Message(const std::string &text, std::string &message) {
  const Answer answer(text);
  std::string decoded;
  answer.content.Get("message", decoded);
  message = std::move(decoded);
  return answer.IsObject();
}

bool Decode_Version(const std::string &text, VersionInfo &version) {
  const Answer answer(text);
  const CJsonObject &content = answer.content;
  VersionInfo decoded;
  content.Get("latest", decoded.latest);
  content.Get("force", decoded.force);
  content.Get("type", decoded.type);
  content.Get("message", decoded.message);
  content.Get("urlx86", decoded.urlx86);
  version = std::move(decoded);
  return answer.IsObject();
}

bool Decode_Disposal(const std::string &text, DisposalInfo &disposal) {
  const Answer answer(text);
  const CJsonObject &content = answer.content;
  DisposalInfo decoded;
  content.Get("action", decoded.action);
  content.Get("status", decoded.status);
  content.Get("sharekey", decoded.sharekey);
  content.Get("multiauth", decoded.multiauth);
  content.Get("scene", decoded.scene);
  content.Get("policyname", decoded.policyname);
  content.Get("prompttitle", decoded.prompttitle);
  AppendEach(Member(content, "nonconformity"), decoded.nonconformity);
  content.Get("solution", decoded.solution);
  content.Get("errmsg", decoded.errmsg);
  disposal = std::move(decoded);
  return answer.IsObject();
}

bool Decode_SoftwareList(const std::string &text,
                         std::vector<SoftwareInfo> &software) {
  return DecodeList(text, "softwareList", true, software);
}

bool Decode_AppCollection(const std::string &text, std::vector<AppInfo> &apps) {
  return DecodeList(text, "apps", true, apps);
}

bool Decode_VisibleResources(const std::string &text,
                             std::vector<ResourceInfo> &resources) {
  const Answer answer(text);
  if (!PassesHeader(answer)) {
    return false;
  }
  AppendEach(Member(answer.content, "resources"), resources,
             ReadVisibleResource);
  return true;
}

bool Decode_AuthorityResult(const std::string &text, AuthorityResult &result) {
  const Answer answer(text);
  AuthorityResult decoded;
  ReadEnvelope(answer.top, decoded.command, decoded.result, decoded.comment);
  answer.content.Get("state", decoded.state);
  answer.content.Get("userid", decoded.userid);
  answer.content.Get("username", decoded.username);
  answer.content.Get("refreshkey", decoded.refreshkey);
  result = std::move(decoded);
  return answer.IsObject();
}

bool Decode_QrcodeToken(const std::string &text, QrcodeToken &token) {
  const Answer answer(text);
  QrcodeToken decoded;
  ReadEnvelope(answer.top, decoded.command, decoded.result, decoded.comment);
  answer.content.Get("token", decoded.token);
  token = std::move(decoded);
  return answer.IsObject();
}

bool Decode_LogoFile(const std::string &text, LogoFile &logo) {
  const Answer answer(text);
  LogoFile decoded;
  ReadEnvelope(answer.top, decoded.command, decoded.result, decoded.comment);
  answer.content.Get("filename", decoded.filename);
  answer.content.Get("data", decoded.data);
  logo = std::move(decoded);
  return answer.IsObject();
}

bool Decode_SysConfig(const std::string &text, SysConfig &config) {
  const Answer answer(text);
  const CJsonObject &content = answer.content;
  SysConfig decoded;
  ReadEnvelope(answer.top, decoded.command, decoded.result, decoded.comment);
  content.Get("uploaddumpswitch", decoded.uploaddumpswitch);
  content.Get("uploaddumpaddr", decoded.uploaddumpaddr);
  content.Get("eventtrackswitch", decoded.eventtrackswitch);

  // The event-tracking request travels as a JSON text inside the string.
  std::string requestText;
  content.Get("eventtrackrequest", requestText);
  const CJsonObject request(requestText);
  request.Get("url", decoded.eventTrackRequest.url);
  AppendEach(Member(request, "header"), decoded.eventTrackRequest.headers);

  config = std::move(decoded);
  return answer.IsObject();
}

bool Decode_Captcha(const std::string &text, CaptchaInfo &captcha) {
  const Answer answer(text);
  CaptchaInfo decoded;
  ReadEnvelope(answer.top, decoded.command, decoded.result, decoded.comment);
  answer.top.Get("entityid", decoded.entityid);
  answer.top.Get("remain", decoded.remain);
  answer.content.Get("flag", decoded.flag);
  answer.content.Get("captcha", decoded.captcha);
  captcha = std::move(decoded);
  return answer.IsObject();
}

bool Decode_ThirdAuthConfig(const std::string &text, ThirdAuthConfig &config) {
  const Answer answer(text);
  ThirdAuthConfig decoded;
  ReadEnvelope(answer.top, decoded.command, decoded.result, decoded.comment);
  if (decoded.result == controller_results::kPassed) {
    // A later "wechat" entry replaces an earlier one whole, even when its
    // address is missing or not a string.
    Member(answer.content, "thirdauthconfig")
        .ForEachItem([&decoded](const CJsonObject &entry) {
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

bool Decode_Token(const std::string &text, std::string &token) {
  const Answer answer(text);
  if (!PassesHeader(answer)) {
    return false;
  }
  std::string decoded;
  answer.content.Get("token", decoded);
  token = std::move(decoded);
  return true;
}

bool Decode_SsoAnswer(const std::string &text, SsoAnswer &answerOut) {
  const Answer answer(text);
  SsoAnswer decoded;
  ReadEnvelope(answer.top, decoded.command, decoded.result, decoded.comment);
  answer.content.Get("link", decoded.link);
  answerOut = std::move(decoded);
  return answerOut.result == controller_results::kSuccess;
}

bool Decode_UserInfo(const std::string &text, UserInfo &user) {
  const Answer answer(text);
  const CJsonObject &content = answer.content;
  UserInfo decoded;
  content.Get("ctrladdr", decoded.ctrladdr);
  content.Get("localip", decoded.localip);
  content.Get("entityid", decoded.entityid);
  content.Get("user", decoded.user);
  content.Get("userid", decoded.userid);
  content.Get("telphone", decoded.telphone);
  content.Get("email", decoded.email);
  content.Get("icon_url", decoded.icon_url);
  content.Get("orginazation", decoded.orginazation);
  content.Get("department", decoded.department);
  content.Get("lastosverion", decoded.lastosverion);
  content.Get("lastlogintime", decoded.lastlogintime);
  content.Get("expiretime", decoded.expiretime);
  content.Get("passwordexpiretime", decoded.passwordexpiretime);
  content.Get("passwordstate", decoded.passwordstate);
  content.Get("statecomment", decoded.statecomment);
  user = std::move(decoded);
  return answer.IsObject();
}

bool Decode_EventResult(const std::string &text, EventResult &event) {
  const Answer answer(text);
  EventResult decoded;
  answer.content.Get("type", decoded.type);
  answer.content.Get("result", decoded.result);
  answer.content.Get("comment", decoded.comment);
  event = std::move(decoded);
  return answer.IsObject();
}

// ---- Requests
// ------------------------------------------------------------------

namespace {

CJsonObject AgentJson(const AgentConfig &agent) {
  CJsonObject json;
  json.Add("ip", agent.ip);
  json.Add("port", agent.port);
  json.Add("user", agent.user);
  json.Add("password", agent.password);
  return json;
}

CJsonObject StringArray(const std::vector<std::string> &texts) {
  CJsonObject array = CJsonObject::NewArray();
  for (const std::string &text : texts) {
    array.Add(text);
  }
  return array;
}

CJsonObject IdentityJson(const AccessIdentity &identity) {
  CJsonObject content;
  content.Add("userid", identity.userid);
  content.Add("username", identity.username);
  content.Add("accesskey", identity.accesskey);
  return content;
}

std::string Request(const std::string &command, const CJsonObject &content) {
  CJsonObject request;
  request.Add("command", command);
  request.Add("content", content);
  return request.ToString();
}

} // namespace

std::string Encode_LoginParam(const LoginParam &param) {
  CJsonObject location;
  location.Add("ipaddr", param.ipaddr);

  CJsonObject content;
  content.Add("ip", param.ip);
  content.Add("backupip", param.backupip);
  content.Add("port", param.port);
  content.Add("mode", param.mode);
  content.Add("code", param.code);
  content.Add("user", param.user);
  content.Add("password", param.password);
  content.Add("version", param.version);
  content.Add("osversion", param.osversion);
  content.Add("captcha", param.captcha);
  content.Add("location", location);
  content.Add("agent", AgentJson(param.agent));
  return Request("loginparam", content);
}

std::string Encode_ServerGroup(const ServerGroup &group) {
  CJsonObject content;
  content.Add("main", group.main);
  content.Add("backup", group.backup);
  content.Add("agent", AgentJson(group.agent));
  return Request("servergroup", content);
}

std::string Encode_Token(const TokenInfo &token) {
  CJsonObject content;
  content.Add("ip", token.ip);
  content.Add("backupip", token.backupip);
  content.Add("username", token.username);
  content.Add("code", token.code);
  content.Add("multiauth", token.multiauth);
  content.Add("agent", AgentJson(token.agent));
  return Request("token", content);
}

std::string Encode_ResetPassword(const ResetPasswordInfo &reset) {
  CJsonObject content;
  content.Add("ip", reset.ip);
  content.Add("backupip", reset.backupip);
  content.Add("password", reset.password);
  content.Add("token", reset.token);
  content.Add("agent", AgentJson(reset.agent));
  return Request("resetpasswd", content);
}

std::string Encode_Captcha(const CaptchaRequest &request) {
  CJsonObject content;
  content.Add("ip", request.ip);
  content.Add("backupip", request.backupip);
  content.Add("username", request.username);
  content.Add("agent", AgentJson(request.agent));
  return Request("captcha", content);
}

std::string Encode_DeviceList(const AccessIdentity &identity) {
  return Request("devicelist", IdentityJson(identity));
}

std::string Encode_Resources(const AccessIdentity &identity) {
  return Request("resource", IdentityJson(identity));
}

std::string Encode_VisibleResources(const AccessIdentity &identity) {
  return Request("visibleres", IdentityJson(identity));
}

std::string Encode_ModifyPassword(const std::string &oldpwd,
                                  const std::string &newpwd) {
  CJsonObject content;
  content.Add("oldpwd", oldpwd);
  content.Add("newpwd", newpwd);
  return Request("modifypwd", content);
}

std::string Encode_Sso(const SsoRequest &request) {
  CJsonObject content;
  content.Add("userid", request.userid);
  content.Add("username", request.username);
  content.Add("appcode", request.appcode);
  content.Add("link", request.link);
  content.Add("resid", request.resid);
  return Request("ssoV2", content);
}

std::string Encode_CommonResources(bool add,
                                   const CommonResourceChange &change) {
  CJsonObject content;
  content.Add("userid", change.userid);
  content.Add("resid", StringArray(change.resid));
  return Request(add ? "addcomresV2" : "delcomresV2", content);
}

std::string Encode_ApplyResources(const ResourceApply &apply) {
  CJsonObject content;
  content.Add("userid", apply.userid);
  content.Add("username", apply.username);
  content.Add("accesskey", apply.accesskey);
  content.Add("resid", StringArray(apply.resid));
  content.Add("type", apply.type);
  return Request("applyres", content);
}

std::string Encode_InstalledApps(const std::string &entityid,
                                 const std::vector<InstalledApp> &apps) {
  CJsonObject list = CJsonObject::NewArray();
  for (const InstalledApp &app : apps) {
    CJsonObject element;
    element.Add("appid", app.appid);
    element.Add("appname", app.appname);
    element.Add("version", app.version);
    element.Add("installflag", app.installflag);
    element.Add("installtime", app.installtime);
    list.Add(element);
  }
  CJsonObject content;
  content.Add("entityid", entityid);
  content.Add("apps", list);
  return Request("appinstall", content);
}

} // namespace HXProtocolPacket
