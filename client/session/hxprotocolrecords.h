#ifndef HXPROTOCOLRECORDS_H
#define HXPROTOCOLRECORDS_H

// Plain value records exchanged with the controller. Texts are UTF-8. Every
// field starts empty, 0 or false unless a default is given here, which is what
// a decoder leaves in place when the answer lacks the key or sends another kind.

#include <cstdint>
#include <string>
#include <vector>

#include "controller_results.h"

// Proxy ("agent") block of a request, also the proxy settings of the configuration.
struct AgentConfig {
    std::string ip;
    int32_t port = 0;
    std::string user;
    std::string password;
};

// ---- Answers -----------------------------------------------------------------

// The common envelope of every answer: "command", "nextcmd", "result", "comment".
struct ResponseHeader {
    std::string command;
    std::string nextcmd;
    int32_t result = 0;
    std::string comment;
};

struct MainAccount {
    std::string mainacctid;
    std::string name;
};

struct ChallengeInfo {
    std::string nextcmd; // challenge kind: "challengeV2", "otp", "sms" or "email"
    std::string multiauth;
    bool status = false;
    std::string sharedkey;
    int32_t checktimeout = 0;
    std::vector<MainAccount> mainAccounts;
};

// Connection state of a gateway; decoded gateways start connecting.
constexpr int32_t kGatewayConnecting = 1;

struct GatewayInfo {
    std::string gwhost;
    std::string gwname;
    int32_t state = kGatewayConnecting;
};

struct ResourceGroup {
    std::string groupid;
    std::string groupname;
};

struct MenuItem {
    int32_t menuid = 0;
    std::string menunamezh;
    std::string menuname_en;
    int32_t sortname = 0;
};

struct DeviceInfo {
    std::string name;
    std::string entityid;
    bool enable = false;
    bool bind = false;
    std::string userid;
    std::string ip;
    std::string mac;
    std::string osversion; // "osverion" on the wire
    std::string logintime;
    bool online = false; // true only for the text "on"
    std::string platform;
};

struct WatermarkConfig {
    bool switchOn = false; // "switch": the watermark is shown
    bool username = false;
    bool mobile = false;
    bool email = false;
    bool datetime = false;
    int32_t type = 0;
    int32_t softtype = 0;
    uint32_t color = 0; // ARGB
    int32_t size = 0;
};

// One record for the elements of "services" ("resource" answer) and of
// "resources" ("visibleres" answer); each answer fills its own subset.
struct ResourceInfo {
    std::string resid;
    std::string name;
    std::string groupid;
    std::string mark;
    std::string icon;
    std::string link;
    bool common = false;
    std::string appcode;
    std::string ssourl;
    bool issso = false;
    std::string status;
    std::string msg;
};

struct AutoOpenConfig {
    std::string type;
    std::string value;
};

// Answer of "offline" and "devicebind".
struct DeviceOpResult {
    int32_t result = 0;
    std::string entityid;
};

struct VersionInfo {
    std::string latest;
    int32_t force = 0;
    int32_t type = 0;
    std::string message;
    std::string urlx86;
};

// Answer of "disposal" and "access".
struct DisposalInfo {
    std::string action;
    bool status = false;
    std::string sharekey;
    std::string multiauth;
    std::string scene;
    std::string policyname;
    std::string prompttitle;
    std::vector<std::string> nonconformity;
    std::string solution;
    std::string errmsg;
};

struct SoftwareInfo {
    std::string softwareId;
    std::string softwareName;
    std::string softwareInstallName;
    std::string softwareSize;
    std::string softwareVersion;
    std::string softwareIcon;
    std::string softwarePath;
    std::string softwareDownload;
    // Download state kept by the software page; never sent by the controller.
    bool downloading = false;
    bool downloaded = false;
};

struct AppInfo {
    int32_t appid = 0;
    std::string appname;
};

struct AuthorityResult {
    std::string command;
    int32_t result = 0;
    std::string comment;
    int32_t state = 0;
    std::string userid;
    std::string username;
    std::string refreshkey;
};

struct QrcodeToken {
    std::string command;
    int32_t result = 0;
    std::string comment;
    std::string token;
};

// "loginlogo" and "syslogo".
struct LogoFile {
    std::string command;
    int32_t result = 0;
    std::string comment;
    std::string filename;
    std::string data; // the image file's content
};

struct EventTrackHeader {
    std::string key;
    std::string value;
};

struct EventTrackRequest {
    std::string url;
    std::vector<EventTrackHeader> headers; // in the order received
};

struct SysConfig {
    std::string command;
    int32_t result = 0;
    std::string comment;
    bool uploaddumpswitch = false;
    std::string uploaddumpaddr;
    bool eventtrackswitch = false;
    EventTrackRequest eventTrackRequest;
};

struct CaptchaInfo {
    std::string command;
    int32_t result = 0;
    std::string comment;
    std::string entityid;
    int32_t remain = 0;
    int32_t flag = 0; // a captcha is required
    std::string captcha;
};

struct ThirdAuthConfig {
    std::string command;
    int32_t result = 0;
    std::string comment;
    std::string wechatLoginUrl;
};

struct SsoAnswer {
    std::string command;
    int32_t result = 0;
    std::string comment;
    std::string link;
};

// The user profile notice.
struct UserInfo {
    std::string ctrladdr;
    std::string localip;
    std::string entityid;
    std::string user; // login name
    std::string userid;
    std::string telphone;
    std::string email;
    std::string icon_url;
    std::string orginazation;
    std::string department;
    std::string lastosverion;
    std::string lastlogintime;
    std::string expiretime;
    std::string passwordexpiretime;
    int32_t passwordstate = 2;
    std::string statecomment;
};

// Login step and visit notices.
struct EventResult {
    int32_t type = 0;
    int32_t result = 0;
    std::string comment;
};

// ---- Requests ----------------------------------------------------------------

struct LoginParam {
    std::string ip;
    std::string backupip;
    int32_t port = 0;
    std::string mode;
    std::string code;
    std::string user;
    std::string password;
    std::string version;
    std::string osversion;
    std::string captcha;
    std::string ipaddr; // public address of this host, sent as "location"
    AgentConfig agent;
};

struct ServerGroup {
    std::string main;
    std::string backup;
    AgentConfig agent;
};

struct TokenInfo {
    std::string username;
    std::string multiauth;
    std::string code;
    std::string ip;
    std::string backupip;
    AgentConfig agent; // the configured proxy, as for the login
};

struct ResetPasswordInfo {
    std::string password;
    std::string token;
    std::string ip;
    std::string backupip;
    AgentConfig agent; // the configured proxy, as for the login
};

struct CaptchaRequest {
    std::string ip;
    std::string backupip;
    AgentConfig agent;
    std::string username;
};

// Who asks: sent with the device list, resource and visible-resource requests.
struct AccessIdentity {
    std::string userid;
    std::string username;
    std::string accesskey;
};

struct SsoRequest {
    std::string userid;
    std::string username;
    std::string appcode;
    std::string link;
    std::string resid;
};

struct CommonResourceChange {
    std::string userid;
    std::vector<std::string> resid;
};

struct ResourceApply {
    std::string userid;
    std::string username;
    std::string accesskey;
    std::vector<std::string> resid;
    std::string type; // "0" or "1"
};

struct InstalledApp {
    int32_t appid = 0;
    std::string appname;
    std::string version;
    int32_t installflag = 0;
    std::string installtime;
};

#endif // HXPROTOCOLRECORDS_H
