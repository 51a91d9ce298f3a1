/*
 * Gives the windows the controller session's results. Setters copy each incoming list or record
 * into a member that has its own mutex, and most of them then emit a signal. Getters return copies
 * taken under that same mutex. Notification methods log and re-emit what the session reports.
 * Initialise must run before any method that reads the configuration or the logo store, because
 * those members are set only there. ForgetUser empties the per-user state one mutex at a time.
 * Gateway connect and disconnect reports keep the cached gateway counts in step with the list.
 */
#include "hxcontext.h"

#include <algorithm>

#include "base/hxlog.h"
#include "hxconfig.h"
#include "hxlogostore.h"
#include "session/hxiserver.h"

namespace {

// The entry the client adds after the controller's menus.
constexpr int32_t kDataCenterMenuId = 5;
const char kDataCenterNameZh[] = "数据中心";
const char kDataCenterNameEn[] = "Data center";
// Fixed text carried by tunStop; it is decoded as UTF-8 when emitted.
const char kTunStopText[] = "启动虚拟网卡失败";

// The returned object is built before the guard's destructor unlocks, so a caller never sees a
// member halfway through a write.
template <typename T> T CopyUnder(std::mutex &lock, const T &value)
{
    std::lock_guard<std::mutex> locker(lock);
    return value;
}

// A writer using this and a CopyUnder reader of the same member never overlap.
template <typename T> void ReplaceUnder(std::mutex &lock, T &stored, const T &value)
{
    std::lock_guard<std::mutex> locker(lock);
    stored = value;
}

} // namespace

// Summarises a gateway list in one pass. States [connected, disconnected, connected] give total 3,
// connected 2 and firstConnected true; an empty list gives 0, 0 and false.
HXGatewayCounts HXCountGateways(const std::vector<GatewayInfo> &gateways)
{
    HXGatewayCounts counts;
    counts.total = gateways.size();
    counts.connected = static_cast<size_t>(
        std::count_if(gateways.begin(), gateways.end(), [](const GatewayInfo &gateway) {
            return gateway.state == kGatewayConnected;
        }));
    counts.firstConnected = !gateways.empty() && gateways.front().state == kGatewayConnected;
    return counts;
}

HXContext::HXContext(QObject *parent) : QObject(parent) {}

// Releases the session before members such as the logo store are destroyed.
HXContext::~HXContext()
{
    Finalise();
}

int HXContext::Initialise(const HXConfig &config)
{
    // Releases any session from an earlier call, so calling Initialise again replaces the server
    // rather than keeping two.
    Finalise();
    config_ = &config;
    // Logos arrive on the library's thread: the folders are taken here, once.
    logoStore_ =
        std::make_unique<const HXLogoStore>(config.GetFolders().program, config.GetFolders().data);
    // The new server is handed this object, so its callbacks arrive in the methods below.
    server_ = HXCreateServer(this);
    return server_->Init();
}

void HXContext::Finalise()
{
    // The null check lets Finalise run more than once, as the destructor does after an explicit
    // Finalise or without any Initialise. config_ and the logo store are left in place.
    if (server_ != nullptr) {
        server_->Release();
        server_ = nullptr;
    }
}

// ---- Read by the session ------------------------------------------------------

HXSessionSettings HXContext::SessionSettings() const
{
    HXSessionSettings settings;
    // Dereferences config_, so this and GetLoginParam need Initialise to have run first.
    settings.dataFolder = config_->GetFolders().data;
    settings.logLevel = static_cast<int>(config_->GetLogLevel());
    settings.locationUrl = config_->GetLocationServiceUrl();
    return settings;
}

LoginParam HXContext::GetLoginParam() const
{
    return config_->GetLoginParam();
}

void HXContext::StoreLogo(const QString &command, const QString &fileName, const QByteArray &base64)
{
    // logoStore_ exists only after Initialise has run.
    logoStore_->Store(command, fileName, base64);
}

// ---- Stored by the session ------------------------------------------------------

void HXContext::SetResourceList(const std::vector<ResourceInfo> &resources, bool applyAuth)
{
    {
        std::lock_guard<std::mutex> locker(resourceLock_);
        resources_ = resources;
        resourceApplyAuth_ = applyAuth;
    }
    // The signal is emitted after the lock scope closes. A directly connected slot that calls a
    // getter on this thread would otherwise block on the same non-recursive mutex. The int carries
    // applyAuth as 1 or 0.
    emit resourceListResult(applyAuth ? 1 : 0);
}

void HXContext::SetApplicableResources(const std::vector<ResourceInfo> &resources)
{
    ReplaceUnder(applicableLock_, applicable_, resources);
    emit applyResourceListResult();
}

void HXContext::SetMenuList(const std::vector<MenuItem> &menus)
{
    // The new list is built outside the lock and swapped in, so the lock covers only the exchange
    // of buffers.
    std::vector<MenuItem> stored(menus);
    MenuItem dataCenter;
    dataCenter.menuid = kDataCenterMenuId;
    dataCenter.menunamezh = kDataCenterNameZh;
    dataCenter.menuname_en = kDataCenterNameEn;
    // Placed after the controller's entries: with 4 menus its sortname is 5.
    dataCenter.sortname = static_cast<int32_t>(menus.size()) + 1;
    stored.push_back(dataCenter);
    {
        std::lock_guard<std::mutex> locker(menuLock_);
        menus_.swap(stored);
    }
    emit menuListUpdate();
}

void HXContext::SetFeatureConfig(const SysConfig &config)
{
    ReplaceUnder(textLock_, featureConfig_, config);
    // The dump signal fires only when its switch is on. The event-tracking signal fires every time
    // with its switch's value, so receivers can turn tracking off as well as on.
    if (config.uploaddumpswitch) {
        emit startUploadDump();
    }
    emit startUploadEventTrackData(config.eventtrackswitch);
}

void HXContext::SetSoftwareList(const std::vector<SoftwareInfo> &software)
{
    ReplaceUnder(softwareLock_, software_, software);
    emit softwareRecvEnd();
}

void HXContext::SetApplicationCollection(const std::vector<AppInfo> &apps)
{
    ReplaceUnder(appLock_, apps_, apps);
    emit applicationCollectionRecvEnd();
}

void HXContext::SetGatewayList(const std::vector<GatewayInfo> &gateways)
{
    {
        std::lock_guard<std::mutex> locker(gatewayLock_);
        gateways_ = gateways;
        // Counts are rebuilt under the list's lock, keeping them in step for GetGatewayCounts and
        // for SetGatewayState's incremental changes.
        gatewayCounts_ = HXCountGateways(gateways_);
    }
    emit gatewayUpdate();
}

void HXContext::SetSecondGatewayList(const std::vector<GatewayInfo> &gateways)
{
    // Stored without a signal; readers fetch it with GetSecondGatewayList.
    ReplaceUnder(secondGatewayLock_, secondGateways_, gateways);
}

void HXContext::SetDeviceList(const std::vector<DeviceInfo> &devices)
{
    ReplaceUnder(deviceLock_, devices_, devices);
    emit deviceUpdate();
}

void HXContext::SetAccessPolicyAnswer(const QString &response)
{
    {
        std::lock_guard<std::mutex> locker(accessPolicyLock_);
        // The flag tells an empty answer apart from no answer at all.
        hasAccessPolicyAnswer_ = true;
        accessPolicyAnswer_ = response;
    }
    emit accessPolicyDisopal(response);
}

void HXContext::SetFeatureText(const QString &text)
{
    {
        std::lock_guard<std::mutex> locker(textLock_);
        // Only slot 0 is ever written: the first text is appended and later ones replace it, so
        // GetFeatureText(0) returns the latest.
        if (featureTexts_.isEmpty()) {
            featureTexts_.append(text);
        } else {
            featureTexts_[0] = text;
        }
    }
    // false marks a real answer; FeatureAnswerTimedOut emits the same signal with true.
    emit featureConfigUpdate(false);
}

void HXContext::ClearFeatureTexts()
{
    std::lock_guard<std::mutex> locker(textLock_);
    featureTexts_.clear();
}

void HXContext::ForgetUser()
{
    {
        // Each group is cleared under its own lock in turn, so a concurrent reader may briefly see
        // some groups cleared and others not.
        std::lock_guard<std::mutex> locker(resourceLock_);
        resources_.clear();
        resourceApplyAuth_ = false;
    }
    // T is deduced from the stored member, and the braces value-initialise an empty value of that
    // type.
    ReplaceUnder(applicableLock_, applicable_, {});
    ReplaceUnder(menuLock_, menus_, {});
    ReplaceUnder(gatewayLock_, gateways_, {});
    ReplaceUnder(secondGatewayLock_, secondGateways_, {});
    ReplaceUnder(softwareLock_, software_, {});
    ReplaceUnder(appLock_, apps_, {});
    ReplaceUnder(deviceLock_, devices_, {});
    {
        std::lock_guard<std::mutex> locker(accessPolicyLock_);
        hasAccessPolicyAnswer_ = false;
        accessPolicyAnswer_.clear();
    }
    {
        // featureTexts_, featureConfig_, version_ and installedApps_ share this lock but keep
        // their values.
        std::lock_guard<std::mutex> locker(textLock_);
        user_ = UserInfo();
        accessKey_.clear();
        resourceGroups_.clear();
        watermark_ = WatermarkConfig();
        challenge_ = ChallengeInfo();
        sharedKey_.clear();
        autoOpen_ = AutoOpenConfig();
    }
    // The flag is atomic, so it needs no lock.
    tunnelConnected_ = false;
}

void HXContext::FeatureAnswerTimedOut()
{
    emit featureConfigUpdate(true);
}

void HXContext::SetUserInfo(const UserInfo &user)
{
    ReplaceUnder(textLock_, user_, user);
    emit userInfoUpdate();
}

void HXContext::SetAccessKey(const QString &accessKey)
{
    ReplaceUnder(textLock_, accessKey_, accessKey);
}

void HXContext::SetResourceGroups(const std::vector<ResourceGroup> &groups)
{
    ReplaceUnder(textLock_, resourceGroups_, groups);
    emit resourceGroupUpdate();
}

void HXContext::SetWatermark(const WatermarkConfig &watermark)
{
    ReplaceUnder(textLock_, watermark_, watermark);
    emit watermarkUpdate();
}

void HXContext::SetChallengeInfo(const ChallengeInfo &challenge)
{
    ReplaceUnder(textLock_, challenge_, challenge);
}

void HXContext::SetSharedKey(const QString &sharedKey)
{
    ReplaceUnder(textLock_, sharedKey_, sharedKey);
}

void HXContext::SetVersionInfo(const VersionInfo &version)
{
    ReplaceUnder(textLock_, version_, version);
}

void HXContext::SetAutoOpen(const AutoOpenConfig &autoOpen)
{
    ReplaceUnder(textLock_, autoOpen_, autoOpen);
}

void HXContext::SetInstalledApps(const std::vector<InstalledApp> &apps)
{
    ReplaceUnder(textLock_, installedApps_, apps);
}

// ---- Getters --------------------------------------------------------------------

std::vector<ResourceInfo> HXContext::GetResourceList() const
{
    return CopyUnder(resourceLock_, resources_);
}

bool HXContext::GetResourceApplyAuth() const
{
    return CopyUnder(resourceLock_, resourceApplyAuth_);
}

std::vector<ResourceInfo> HXContext::GetApplicableResources() const
{
    return CopyUnder(applicableLock_, applicable_);
}

std::vector<MenuItem> HXContext::GetMenuList() const
{
    return CopyUnder(menuLock_, menus_);
}

SysConfig HXContext::GetFeatureConfig() const
{
    return CopyUnder(textLock_, featureConfig_);
}

std::vector<SoftwareInfo> HXContext::GetSoftwareList() const
{
    return CopyUnder(softwareLock_, software_);
}

std::vector<AppInfo> HXContext::GetApplicationCollection() const
{
    return CopyUnder(appLock_, apps_);
}

std::vector<GatewayInfo> HXContext::GetGatewayList() const
{
    return CopyUnder(gatewayLock_, gateways_);
}

HXGatewayCounts HXContext::GetGatewayCounts() const
{
    return CopyUnder(gatewayLock_, gatewayCounts_);
}

std::vector<GatewayInfo> HXContext::GetSecondGatewayList() const
{
    return CopyUnder(secondGatewayLock_, secondGateways_);
}

std::vector<DeviceInfo> HXContext::GetDeviceList() const
{
    return CopyUnder(deviceLock_, devices_);
}

bool HXContext::FindDevice(const QString &entityId, DeviceInfo &device) const
{
    // The id is converted once, before locking. device is left untouched when nothing matches, and
    // the first match wins when ids repeat.
    const std::string wanted = entityId.toStdString();
    std::lock_guard<std::mutex> locker(deviceLock_);
    const auto found = std::find_if(devices_.begin(), devices_.end(), [&](const DeviceInfo &each) {
        return each.entityid == wanted;
    });
    if (found == devices_.end()) {
        return false;
    }
    device = *found;
    return true;
}

bool HXContext::HasAccessPolicyAnswer() const
{
    return CopyUnder(accessPolicyLock_, hasAccessPolicyAnswer_);
}

QString HXContext::GetAccessPolicyAnswer() const
{
    return CopyUnder(accessPolicyLock_, accessPolicyAnswer_);
}

QString HXContext::GetFeatureText(int index) const
{
    std::lock_guard<std::mutex> locker(textLock_);
    return featureTexts_.value(index);
}

UserInfo HXContext::GetUserInfo() const
{
    return CopyUnder(textLock_, user_);
}

QString HXContext::GetAccessKey() const
{
    return CopyUnder(textLock_, accessKey_);
}

std::vector<ResourceGroup> HXContext::GetResourceGroups() const
{
    return CopyUnder(textLock_, resourceGroups_);
}

WatermarkConfig HXContext::GetWatermark() const
{
    return CopyUnder(textLock_, watermark_);
}

ChallengeInfo HXContext::GetChallengeInfo() const
{
    return CopyUnder(textLock_, challenge_);
}

QString HXContext::GetSharedKey() const
{
    return CopyUnder(textLock_, sharedKey_);
}

VersionInfo HXContext::GetVersionInfo() const
{
    return CopyUnder(textLock_, version_);
}

AutoOpenConfig HXContext::GetAutoOpen() const
{
    return CopyUnder(textLock_, autoOpen_);
}

std::vector<InstalledApp> HXContext::GetInstalledApps() const
{
    return CopyUnder(textLock_, installedApps_);
}

// ---- Notifications --------------------------------------------------------------

void HXContext::NotifyServerConnected(const QString &)
{
    HXLOG_INFO("reconnect controller success");
    emit serverConnected();
}

void HXContext::NotifyServerDisconnected()
{
    HXLOG_INFO("disconnect controller");
    emit serverDisconnected();
}

void HXContext::NotifyReConnectedError()
{
    HXLOG_INFO("reconnect controller error");
    emit serverDisconnected();
    emit serverReconnectedError();
}

void HXContext::SetGatewayState(int index, int32_t state)
{
    // The whole update runs under gatewayLock_, so the entry and the counts change together.
    std::lock_guard<std::mutex> locker(gatewayLock_);
    if (index < 0 || static_cast<size_t>(index) >= gateways_.size()) {
        return;
    }
    int32_t &stored = gateways_[static_cast<size_t>(index)].state;
    const bool was = stored == kGatewayConnected;
    const bool is = state == kGatewayConnected;
    stored = state;
    // Counts move only on a real transition. With 3 gateways and 1 connected, index 2 turning
    // connected gives 2, and a repeated connected report changes nothing. The decrement runs only
    // when the entry was connected, so connected is at least 1 while the counts match the list.
    if (was != is) {
        gatewayCounts_.connected = is ? gatewayCounts_.connected + 1 : gatewayCounts_.connected - 1;
    }
    // Only entry 0 feeds firstConnected. total never changes here, because only SetGatewayList
    // changes the list length.
    if (index == 0) {
        gatewayCounts_.firstConnected = is;
    }
}

void HXContext::NotifyGatewayConnected(int index)
{
    HXLOG_INFO("gateway connected ,index:%d", index);
    // The state is stored before the signal, so slots that read GetGatewayCounts see the new
    // value.
    SetGatewayState(index, kGatewayConnected);
    emit gatewayConnected(index);
}

void HXContext::NotifyGatewayDisConnected(int index)
{
    HXLOG_INFO("gateway disconnected ,index:%d", index);
    SetGatewayState(index, kGatewayDisconnected);
    emit gatewayDisconnected(index);
}

void HXContext::NotifyVisitResult(int ret, const QString &comment)
{
    // Logged at error level whatever ret is.
    HXLOG_ERROR("%s", comment.toUtf8().constData());
    emit visitResult(ret, comment);
}

void HXContext::NotifyTunStop()
{
    emit tunStop(QString::fromUtf8(kTunStopText));
}

void HXContext::NotifyTunnelDns(const QString &backEnd)
{
    HXLOG_INFO("tunnel dns through %s", backEnd.toUtf8().constData());
}

// ---- Pass-throughs --------------------------------------------------------------

void HXContext::NotifyLoginStepResult(int dataType, int ret, const QString &comment)
{
    emit loginStepResult(dataType, ret, comment);
}

void HXContext::NotifyApproveResult(bool result, const QString &message)
{
    emit approveResult(result, message);
}

void HXContext::NotifyBindDeviceResult(const QString &entityId, bool result)
{
    emit bindDeviceResult(entityId, result);
}

void HXContext::NotifyOfflineDeviceResult(const QString &entityId, bool result)
{
    emit offlineDeviceResult(entityId, result);
}

void HXContext::NotifyModifyPasswordResult(bool result, const QString &comment)
{
    emit modifyPasswordResult(result, comment);
}

void HXContext::NotifyResetPasswordResult(bool result, const QString &comment)
{
    emit resetPasswordResult(result, comment);
}

void HXContext::NotifyMultiauthConfigResult(bool result, const QString &comment)
{
    emit multiauthConfigResult(result, comment);
}

void HXContext::NotifyKnockTokenResult(bool result, const QString &comment)
{
    emit knockTokenResult(result, comment);
}

void HXContext::NotifyServerOffline(const QString &message)
{
    emit serverOffline(message);
}

void HXContext::NotifyQrcodeKnock(const QString &token)
{
    emit qrcodeKnock(token);
}

void HXContext::NotifyQrcodeAuthKnock(int state)
{
    emit qrcodeAuthKnock(state);
}

void HXContext::NotifyUpdateCaptcha(bool show, int flag, const QString &captcha)
{
    if (show) {
        emit updateCaptcha(flag, captcha);
    }
}

void HXContext::NotifySsoResult(int ret, const QString &comment)
{
    emit ssoResult(ret, comment);
}

void HXContext::NotifyChallengeAuthResult(int ret, const QString &comment)
{
    emit challengeAuthResult(ret, comment);
}

void HXContext::NotifyChallengeAuth()
{
    emit challengeAuth();
}

void HXContext::NotifyTestSendSpa(int ret, const QString &comment)
{
    emit testSendSpa(ret, comment);
}

void HXContext::NotifyNeedBindDevice()
{
    emit needBindDevice();
}

void HXContext::NotifyCommonResourceUpdate(bool changed)
{
    if (changed) {
        emit commonResourceUpdate();
    }
}

void HXContext::NotifyCommonResourceRefused(const QString &comment)
{
    emit commonResourceRefused(comment);
}

// Compiled here rather than with the library's other meta-object code, so that
// programs using other parts of the library need not link the platform library.
#include "moc_hxcontext.cpp"
