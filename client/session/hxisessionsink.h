#ifndef HXISESSIONSINK_H
#define HXISESSIONSINK_H

#include <QByteArray>
#include <QString>
#include <vector>

#include "hxprotocolrecords.h"

// What the session needs to know when it starts.
struct HXSessionSettings {
    QString dataFolder; // handed to the platform library
    int logLevel = 0;   // configuration index, 0 to 4
    QString locationUrl;
};

// Where the controller session takes its inputs from and hands everything the
// controller sent: the application context, seen from the session. Keeping
// the session on this interface lets the context own the session without
// the session knowing the context, its signals or its locks.
//
// Reads run on the GUI thread (requests, Init); every other operation runs on
// the platform library's callback thread.
class HXISessionSink {
public:
    // ---- Read by the session ----------------------------------------------------
    virtual HXSessionSettings SessionSettings() const = 0;
    // A fresh copy of the selected node's login parameters.
    virtual LoginParam GetLoginParam() const = 0;
    virtual UserInfo GetUserInfo() const = 0;
    virtual QString GetAccessKey() const = 0;
    virtual std::vector<InstalledApp> GetInstalledApps() const = 0;

    // ---- Records the controller sent, stored for the windows ----------------------
    virtual void SetResourceList(const std::vector<ResourceInfo> &resources, bool applyAuth) = 0;
    virtual void SetApplicableResources(const std::vector<ResourceInfo> &resources) = 0;
    virtual void SetMenuList(const std::vector<MenuItem> &menus) = 0;
    virtual void SetFeatureConfig(const SysConfig &config) = 0;
    virtual void SetSoftwareList(const std::vector<SoftwareInfo> &software) = 0;
    virtual void SetApplicationCollection(const std::vector<AppInfo> &apps) = 0;
    virtual void SetGatewayList(const std::vector<GatewayInfo> &gateways) = 0;
    virtual void SetDeviceList(const std::vector<DeviceInfo> &devices) = 0;
    virtual void SetAccessPolicyAnswer(const QString &response) = 0;
    virtual void SetFeatureText(const QString &text) = 0;
    virtual void FeatureAnswerTimedOut() = 0;
    virtual void SetUserInfo(const UserInfo &user) = 0;
    virtual void SetAccessKey(const QString &accessKey) = 0;
    virtual void SetResourceGroups(const std::vector<ResourceGroup> &groups) = 0;
    virtual void SetWatermark(const WatermarkConfig &watermark) = 0;
    virtual void SetChallengeInfo(const ChallengeInfo &challenge) = 0;
    virtual void SetSharedKey(const QString &sharedKey) = 0;
    virtual void SetVersionInfo(const VersionInfo &version) = 0;
    virtual void SetAutoOpen(const AutoOpenConfig &autoOpen) = 0;
    // Forgets every record of the user who was logged in, without a signal:
    // a session that ends, or a login that starts, leaves nothing of that user.
    virtual void ForgetUser() = 0;
    // A logo the controller sent ("loginlogo" or "syslogo"), its content in Base64.
    virtual void StoreLogo(const QString &command, const QString &fileName,
                           const QByteArray &base64) = 0;

    // ---- Connection events and answers, announced to the windows --------------------
    virtual void NotifyServerConnected(const QString &address) = 0;
    virtual void NotifyServerDisconnected() = 0;
    virtual void NotifyReConnectedError() = 0;
    virtual void NotifyGatewayConnected(int index) = 0;
    virtual void NotifyGatewayDisConnected(int index) = 0;
    virtual void NotifyVisitResult(int ret, const QString &comment) = 0;
    virtual void NotifyTunStop() = 0;
    // The resolver back end ("resolved", "resolvconf" or "file") through
    // which the host resolves names in the tunnel that just came up.
    virtual void NotifyTunnelDns(const QString &backEnd) = 0;
    virtual void NotifyLoginStepResult(int dataType, int ret, const QString &comment) = 0;
    virtual void NotifyApproveResult(bool result, const QString &message) = 0;
    virtual void NotifyBindDeviceResult(const QString &entityId, bool result) = 0;
    virtual void NotifyOfflineDeviceResult(const QString &entityId, bool result) = 0;
    virtual void NotifyModifyPasswordResult(bool result, const QString &comment) = 0;
    virtual void NotifyResetPasswordResult(bool result, const QString &comment) = 0;
    virtual void NotifyMultiauthConfigResult(bool result, const QString &comment) = 0;
    virtual void NotifyKnockTokenResult(bool result, const QString &comment) = 0;
    virtual void NotifyServerOffline(const QString &message) = 0;
    virtual void NotifyQrcodeKnock(const QString &token) = 0;
    virtual void NotifyQrcodeAuthKnock(int state) = 0;
    // Announced only when show is set.
    virtual void NotifyUpdateCaptcha(bool show, int flag, const QString &captcha) = 0;
    virtual void NotifySsoResult(int ret, const QString &comment) = 0;
    virtual void NotifyChallengeAuthResult(int ret, const QString &comment) = 0;
    virtual void NotifyChallengeAuth() = 0;
    virtual void NotifyTestSendSpa(int ret, const QString &comment) = 0;
    virtual void NotifyNeedBindDevice() = 0;
    // Announced only when changed is set.
    virtual void NotifyCommonResourceUpdate(bool changed) = 0;
    virtual void NotifyCommonResourceRefused(const QString &comment) = 0;

protected:
    // The context is not deleted through its sink.
    ~HXISessionSink() = default;
};

#endif // HXISESSIONSINK_H
