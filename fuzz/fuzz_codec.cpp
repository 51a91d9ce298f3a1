// Feeds arbitrary text to every decoder of the controller protocol, and checks
// that whatever the JSON wrapper accepts prints and parses back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <log4cpp/Category.hh>

#include "cjsonobject.h"
#include "hxprotocolpacket.h"

using namespace HXProtocolPacket;

// Runs once, before the first input is fed to LLVMFuzzerTestOneInput.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Every refused header is logged; nobody reads these lines here.
    log4cpp::Category::getInstance("sdk").setPriority(log4cpp::Priority::FATAL);
    log4cpp::Category::getInstance("app").setPriority(log4cpp::Priority::FATAL);
    return 0;
}

namespace {

// Each decoder gets the same text and a fresh record of its own, and every result is thrown away,
// so only a crash, a hang or a sanitizer report during decoding shows up.
void DecodeWithEveryDecoder(const std::string &text)
{
    ResponseHeader header;
    Decode_ResponseHeader(text, header);
    ChallengeInfo challenge;
    Decode_Challenge(text, challenge);
    std::vector<GatewayInfo> gateways;
    Decode_GatewayList(text, gateways);
    std::vector<ResourceGroup> groups;
    Decode_ResourceGroups(text, groups);
    std::vector<MenuItem> menus;
    Decode_Menus(text, menus);
    std::vector<DeviceInfo> devices;
    Decode_DeviceList(text, devices);
    WatermarkConfig watermark;
    Decode_Watermark(text, watermark);
    bool applyAuth = false;
    std::vector<ResourceInfo> resources;
    // Decode_Resources also fills a flag, so it takes two outputs.
    Decode_Resources(text, applyAuth, resources);
    AutoOpenConfig autoOpen;
    Decode_AutoOpen(text, autoOpen);
    std::string sharedKey;
    Decode_SharedKey(text, sharedKey);
    DeviceOpResult offline;
    Decode_DeviceOffline(text, offline);
    DeviceOpResult bind;
    Decode_DeviceBind(text, bind);
    std::string message;
    Decode_Message(text, message);
    VersionInfo version;
    Decode_Version(text, version);
    DisposalInfo disposal;
    Decode_Disposal(text, disposal);
    std::vector<SoftwareInfo> software;
    Decode_SoftwareList(text, software);
    std::vector<AppInfo> apps;
    Decode_AppCollection(text, apps);
    std::vector<ResourceInfo> visible;
    Decode_VisibleResources(text, visible);
    AuthorityResult authority;
    Decode_AuthorityResult(text, authority);
    QrcodeToken qrcode;
    Decode_QrcodeToken(text, qrcode);
    LogoFile logo;
    Decode_LogoFile(text, logo);
    SysConfig sysConfig;
    Decode_SysConfig(text, sysConfig);
    CaptchaInfo captcha;
    Decode_Captcha(text, captcha);
    ThirdAuthConfig thirdAuth;
    Decode_ThirdAuthConfig(text, thirdAuth);
    std::string token;
    Decode_Token(text, token);
    SsoAnswer sso;
    Decode_SsoAnswer(text, sso);
    UserInfo user;
    Decode_UserInfo(text, user);
    EventResult event;
    Decode_EventResult(text, event);
}

// Text that the wrapper refuses, shown by a nonempty error message, is skipped.
void CheckPrintRoundTrip(const std::string &text)
{
    const CJsonObject json(text);
    if (!json.GetErrMsg().empty()) {
        return;
    }
    // The compact print must parse without error and print to the same string again. The formatted
    // print of the original must also compact to that same string.
    const std::string compact = json.ToString();
    const CJsonObject again(compact);
    if (!again.GetErrMsg().empty() || again.ToString() != compact ||
        CJsonObject(json.ToFormattedString()).ToString() != compact) {
        // Trapping makes the fuzzer record the input as a crash.
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    // Every input goes through both checks, the decoders first.
    DecodeWithEveryDecoder(text);
    CheckPrintRoundTrip(text);
    return 0;
}
