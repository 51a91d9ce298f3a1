#ifndef HXCONTEXT_H
#define HXCONTEXT_H

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "session/hxisessionsink.h"
#include "session/hxprotocolrecords.h"

class HXConfig;
class HXIServer;
class HXLogoStore;

// Connection state of a gateway as the context keeps it; decoded gateways
// start at kGatewayConnecting.
constexpr int32_t kGatewayConnected = 0;
constexpr int32_t kGatewayDisconnected = 2;

// The gateway list in brief, kept beside it so that the status bar's summary
// of a state change costs the same for any length of list.
struct HXGatewayCounts {
    size_t total = 0;
    size_t connected = 0;
    bool firstConnected = false;

    bool operator==(const HXGatewayCounts &other) const
    {
        return total == other.total && connected == other.connected &&
               firstConnected == other.firstConnected;
    }
};
HXGatewayCounts HXCountGateways(const std::vector<GatewayInfo> &gateways);

// Where the controller session's results meet the windows. Owns the one
// session, keeps the latest data the controller sent, and announces every
// change with a signal.
//
// Setters and notifications run on the platform library's callback thread;
// windows connect with the automatic connection type and so receive the
// signals queued on the GUI thread. Every list has its own mutex and getters
// return copies, so no reader holds a lock while it works, and no operation
// takes two of these mutexes at once.
class HXContext : public QObject, public HXISessionSink {
    Q_OBJECT

public:
    explicit HXContext(QObject *parent = nullptr);
    ~HXContext() override;

    // Creates the session on the configuration, which must outlive it (the
    // application object owns both), and initialises it. Returns the session's
    // Init result; on failure the session stays allocated but not started.
    int Initialise(const HXConfig &config);
    // Releases the session, which finalises the platform library.
    void Finalise();
    // The session between Initialise and Finalise; null otherwise.
    HXIServer *Server() const { return server_; }
    // The configuration given to Initialise (GUI thread only).
    const HXConfig *Config() const { return config_; }

    // ---- Read by the session ---------------------------------------------------
    HXSessionSettings SessionSettings() const override;
    LoginParam GetLoginParam() const override;
    // The logo store of the configuration's folders, taken at Initialise.
    void StoreLogo(const QString &command, const QString &fileName,
                   const QByteArray &base64) override;

    // ---- Stored by the session, with their signals ---------------------------
    void SetResourceList(const std::vector<ResourceInfo> &resources, bool applyAuth) override;
    void SetApplicableResources(const std::vector<ResourceInfo> &resources) override;
    // Sorted by the session; the fixed "数据中心" entry is appended.
    void SetMenuList(const std::vector<MenuItem> &menus) override;
    void SetFeatureConfig(const SysConfig &config) override;
    void SetSoftwareList(const std::vector<SoftwareInfo> &software) override;
    void SetApplicationCollection(const std::vector<AppInfo> &apps) override;
    void SetGatewayList(const std::vector<GatewayInfo> &gateways) override;
    void SetSecondGatewayList(const std::vector<GatewayInfo> &gateways);
    void SetDeviceList(const std::vector<DeviceInfo> &devices) override;
    void SetAccessPolicyAnswer(const QString &response) override;
    // The last login-configuration answer's text (the web-login address).
    void SetFeatureText(const QString &text) override;
    // Forgets the last login-configuration answer without a signal, before a
    // new one is asked for.
    void ClearFeatureTexts();
    void FeatureAnswerTimedOut() override;

    // Records the windows read; each change is announced by its update signal.
    void SetUserInfo(const UserInfo &user) override;
    void SetAccessKey(const QString &accessKey) override;
    void SetResourceGroups(const std::vector<ResourceGroup> &groups) override;
    void SetWatermark(const WatermarkConfig &watermark) override;
    void SetChallengeInfo(const ChallengeInfo &challenge) override;
    void SetSharedKey(const QString &sharedKey) override;
    void SetVersionInfo(const VersionInfo &version) override;
    void SetAutoOpen(const AutoOpenConfig &autoOpen) override;
    // Profile, access key, lists, challenge, watermark and access-policy
    // answer; the controller's own settings (feature texts and switches,
    // version notice) and the installed programs stay.
    void ForgetUser() override;
    // Filled by the software page; sent by the session's ReportInstalledApps.
    void SetInstalledApps(const std::vector<InstalledApp> &apps);
    // Whether the tunnel is up, as the main window last showed it.
    void SetTunnelConnected(bool connected) { tunnelConnected_ = connected; }
    bool IsTunnelConnected() const { return tunnelConnected_; }

    // ---- Getters: copies taken under the matching mutex ----------------------
    std::vector<ResourceInfo> GetResourceList() const;
    bool GetResourceApplyAuth() const;
    std::vector<ResourceInfo> GetApplicableResources() const;
    std::vector<MenuItem> GetMenuList() const;
    SysConfig GetFeatureConfig() const;
    std::vector<SoftwareInfo> GetSoftwareList() const;
    std::vector<AppInfo> GetApplicationCollection() const;
    std::vector<GatewayInfo> GetGatewayList() const;
    std::vector<GatewayInfo> GetSecondGatewayList() const;
    HXGatewayCounts GetGatewayCounts() const;
    std::vector<DeviceInfo> GetDeviceList() const;
    // The device with that entity id; false when there is none.
    bool FindDevice(const QString &entityId, DeviceInfo &device) const;
    // Whether an access-policy answer arrived, and its text.
    bool HasAccessPolicyAnswer() const;
    QString GetAccessPolicyAnswer() const;
    // Empty for an index without a text.
    QString GetFeatureText(int index) const;
    UserInfo GetUserInfo() const override;
    QString GetAccessKey() const override;
    std::vector<ResourceGroup> GetResourceGroups() const;
    WatermarkConfig GetWatermark() const;
    ChallengeInfo GetChallengeInfo() const;
    QString GetSharedKey() const;
    VersionInfo GetVersionInfo() const;
    AutoOpenConfig GetAutoOpen() const;
    std::vector<InstalledApp> GetInstalledApps() const override;

    // ---- Notifications: one log line, then the signal -------------------------
    void NotifyServerConnected(const QString &address) override;
    void NotifyServerDisconnected() override;
    // serverDisconnected() first, then serverReconnectedError().
    void NotifyReConnectedError() override;
    // An index outside the gateway list changes nothing but is still signalled.
    void NotifyGatewayConnected(int index) override;
    void NotifyGatewayDisConnected(int index) override;
    void NotifyVisitResult(int ret, const QString &comment) override;
    void NotifyTunStop() override;
    // Only the log line: no window shows the back end.
    void NotifyTunnelDns(const QString &backEnd) override;

    // ---- Pass-throughs: emit the signal of the same name ----------------------
    void NotifyLoginStepResult(int dataType, int ret, const QString &comment) override;
    void NotifyApproveResult(bool result, const QString &message) override;
    void NotifyBindDeviceResult(const QString &entityId, bool result) override;
    void NotifyOfflineDeviceResult(const QString &entityId, bool result) override;
    void NotifyModifyPasswordResult(bool result, const QString &comment) override;
    void NotifyResetPasswordResult(bool result, const QString &comment) override;
    void NotifyMultiauthConfigResult(bool result, const QString &comment) override;
    void NotifyKnockTokenResult(bool result, const QString &comment) override;
    void NotifyServerOffline(const QString &message) override;
    void NotifyQrcodeKnock(const QString &token) override;
    void NotifyQrcodeAuthKnock(int state) override;
    // Emits updateCaptcha only when show is set.
    void NotifyUpdateCaptcha(bool show, int flag, const QString &captcha) override;
    void NotifySsoResult(int ret, const QString &comment) override;
    void NotifyChallengeAuthResult(int ret, const QString &comment) override;
    void NotifyChallengeAuth() override;
    void NotifyTestSendSpa(int ret, const QString &comment) override;
    void NotifyNeedBindDevice() override;
    // Emits commonResourceUpdate only when changed is set.
    void NotifyCommonResourceUpdate(bool changed) override;
    // The controller refused a common-resource change, with its comment.
    void NotifyCommonResourceRefused(const QString &comment) override;

signals:
    void loginStepResult(int data_type, int ret, QString comment);
    void resourceListResult(int apply_auth);
    void applyResourceListResult();
    void approveResult(bool result, QString message);
    void bindDeviceResult(QString entity_id, bool result);
    void offlineDeviceResult(QString entity_id, bool result);
    void modifyPasswordResult(bool result, QString comment);
    void resetPasswordResult(bool result, QString comment);
    void multiauthConfigResult(bool result, QString comment);
    void knockTokenResult(bool result, QString comment);
    void serverConnected();
    void serverDisconnected();
    void serverReconnectedError();
    void gatewayConnected(int gateway_index);
    void gatewayDisconnected(int gateway_index);
    void gatewayUpdate();
    void visitResult(int ret, QString comment);
    void serverOffline(QString message);
    void deviceUpdate();
    void softwareRecvEnd();
    void applicationCollectionRecvEnd();
    void qrcodeKnock(QString token);
    void qrcodeAuthKnock(int state);
    void accessPolicyDisopal(QString response);
    void updateCaptcha(int flag, QString captcha);
    void ssoResult(int ret, QString comment);
    void challengeAuthResult(int ret, QString comment);
    void challengeAuth();
    void testSendSpa(int ret, QString comment);
    void needBindDevice();
    void tunStop(QString comment);
    void startUploadDump();
    void commonResourceUpdate();
    void featureConfigUpdate(bool timeout);
    void startUploadEventTrackData(bool enable);
    // Records that pages follow after they were first filled.
    void menuListUpdate();
    void resourceGroupUpdate();
    void watermarkUpdate();
    void userInfoUpdate();
    // A refused common-resource change, with the controller's comment.
    void commonResourceRefused(QString comment);

private:
    void SetGatewayState(int index, int32_t state);

    const HXConfig *config_ = nullptr;
    std::unique_ptr<const HXLogoStore> logoStore_;
    HXIServer *server_ = nullptr;
    std::atomic<bool> tunnelConnected_{false};

    mutable std::mutex resourceLock_;
    std::vector<ResourceInfo> resources_;
    bool resourceApplyAuth_ = false;

    mutable std::mutex applicableLock_;
    std::vector<ResourceInfo> applicable_;

    mutable std::mutex menuLock_;
    std::vector<MenuItem> menus_;

    mutable std::mutex gatewayLock_;
    std::vector<GatewayInfo> gateways_;
    HXGatewayCounts gatewayCounts_;

    mutable std::mutex secondGatewayLock_;
    std::vector<GatewayInfo> secondGateways_;

    mutable std::mutex softwareLock_;
    std::vector<SoftwareInfo> software_;

    mutable std::mutex appLock_;
    std::vector<AppInfo> apps_;

    mutable std::mutex deviceLock_;
    std::vector<DeviceInfo> devices_;

    mutable std::mutex accessPolicyLock_;
    bool hasAccessPolicyAnswer_ = false;
    QString accessPolicyAnswer_;

    // The texts and records the session stores for the windows.
    mutable std::mutex textLock_;
    QStringList featureTexts_;
    SysConfig featureConfig_;
    UserInfo user_;
    QString accessKey_;
    std::vector<ResourceGroup> resourceGroups_;
    WatermarkConfig watermark_;
    ChallengeInfo challenge_;
    QString sharedKey_;
    VersionInfo version_;
    AutoOpenConfig autoOpen_;
    std::vector<InstalledApp> installedApps_;
};

#endif // HXCONTEXT_H
