#ifndef EVENTTRACK_H
#define EVENTTRACK_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "hxanalytics.h"

// Names of the analytics events the client records.
namespace HXEvent {
#define HX_EVENT(name, suffix) constexpr const char name[] = "com_qrvco_ptgate_" suffix
HX_EVENT(kStart, "start");
HX_EVENT(kStop, "stop");
HX_EVENT(kUsername, "username");
HX_EVENT(kPassword, "passwrd");
HX_EVENT(kLoginStart, "login_start");
HX_EVENT(kLoginSuccess, "login_success");
HX_EVENT(kQrSuccess, "qr_success");
HX_EVENT(kWeicomSuccess, "weicom_success");
HX_EVENT(kLoginFailure, "login_failure");
HX_EVENT(kRememberSelect, "remember_select");
HX_EVENT(kRememberUnselect, "remember_unselect");
HX_EVENT(kQrClick, "qr_click");
HX_EVENT(kWeicomClick, "weicom_click");
HX_EVENT(kProxyClick, "proxy_click");
HX_EVENT(kTestClick, "test_click");
HX_EVENT(kProxyAdd, "proxy_add");
HX_EVENT(kProxyEdit, "proxy_edit");
HX_EVENT(kProxyDelete, "proxy_delete");
HX_EVENT(kProxyConfirm, "proxy_confirm");
HX_EVENT(kProxyCancel, "proxy_cancel");
HX_EVENT(kProxyClose, "proxy_close");
HX_EVENT(kTestSpa, "test_spa");
HX_EVENT(kTestTcp, "test_tcp");
HX_EVENT(kHomeClick, "mainwindow_home_click");
HX_EVENT(kHomeShow, "mainwindow_home_show");
HX_EVENT(kDevicesClick, "mainwindow_devices_click");
HX_EVENT(kDevicesShow, "mainwindow_devices_show");
HX_EVENT(kPreferencesClick, "mainwindow_preferences_click");
HX_EVENT(kPreferencesShow, "mainwindow_preferences_show");
HX_EVENT(kPersonClick, "mainwindow_person_click");
HX_EVENT(kLogoutClick, "mainwindow_person_logout_click");
HX_EVENT(kLogoutConfirm, "mainwindow_person_logout_confirm");
HX_EVENT(kLogoutCancel, "mainwindow_person_logout_cancel");
HX_EVENT(kConnectionTurnOn, "mainwindow_connection_turnon");
HX_EVENT(kConnectionTurnOff, "mainwindow_connection_turnoff");
HX_EVENT(kConnectionTurnOffConfirm, "mainwindow_connection_turnoff_confirm");
HX_EVENT(kConnectionTurnOffCancel, "mainwindow_connection_turnoff_cancel");
HX_EVENT(kSearch, "mainwindow_search");
HX_EVENT(kApplicationClick, "mainwindow_home_application_click"); // value "common app click"
HX_EVENT(kApplicationShow, "mainwindow_home_application_show");   // value "common app show"
HX_EVENT(kApplicationVisit, "mainwindow_home_application_visit"); // value: the application
HX_EVENT(kDevicesUnbound, "mainwindow_devices_unbound");
HX_EVENT(kTipSelect, "mainwindow_preferences_exceptionreminder_select");
HX_EVENT(kTipUnselect, "mainwindow_preferences_exceptionreminder_unselect");
HX_EVENT(kChangePassword, "mainwindow_preferences_changepwd");
HX_EVENT(kSystemInfo, "mainwindow_preferences_systeminfo");
HX_EVENT(kOldPassword, "mainwindow_preferences_oldpwd");
HX_EVENT(kNewPassword1, "mainwindow_preferences_newpwd1");
HX_EVENT(kNewPassword2, "mainwindow_preferences_newpwd2");
HX_EVENT(kPasswordConfirm, "mainwindow_preferences_confirm");
HX_EVENT(kChangePasswordFailure, "mainwindow_preferences_changepwd_failure"); // value: comment
#undef HX_EVENT
} // namespace HXEvent

// Records what the user does as analytics events. Events are queued from
// start-up on and sent only once the controller's feature configuration names
// a collector; a sending thread then flushes every 30 seconds.
class EventTrack {
public:
    using Headers = HXAnalytics::Headers;

    static constexpr std::chrono::milliseconds kSendInterval = std::chrono::seconds(30);
    static constexpr std::size_t kMaxQueued = 200;

    // The process-wide tracker, created on first use.
    static EventTrack &Instance();

    // Own instances are for tests; `sendInterval` shortens the wait between flushes.
    explicit EventTrack(std::chrono::milliseconds sendInterval = kSendInterval);
    // Records "stop", ends the sending thread and writes the staging file.
    ~EventTrack();
    EventTrack(const EventTrack &) = delete;
    EventTrack &operator=(const EventTrack &) = delete;

    // Start-up: the device identifier as distinct id, usually no address yet.
    void Init(const std::string &distinctId, const std::string &serverUrl, const Headers &headers);
    // The controller switched sending on: new collector and extra headers.
    void ConfigureSending(const std::string &serverUrl, const Headers &headers);

    void SetEnabled(bool enabled);
    bool IsEnabled() const { return enabled_; }

    void Track(const std::string &event);
    void Track(const std::string &event, const std::string &value);

private:
    HXAnalytics::Options OptionsFor(const std::string &serverUrl) const;
    void SendLoop();
    void Shutdown();

    const std::chrono::milliseconds sendInterval_;
    std::string distinctId_;
    std::string stagingFile_;
    std::atomic<bool> enabled_{true};
    std::atomic<bool> stop_{false};
    std::mutex waitMutex_;
    std::condition_variable wake_;
    std::mutex trackMutex_; // serialises track, reconfiguration and close
    std::thread sender_;
    Headers headers_;
    HXAnalytics analytics_;
};

#endif // EVENTTRACK_H
