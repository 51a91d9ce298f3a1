#ifndef HXDEVICEITEMWIDGET_H
#define HXDEVICEITEMWIDGET_H

#include <QWidget>
#include <memory>
#include <string>

#include "session/hxprotocolrecords.h"

class HXIServer;

namespace Ui {
class HXDeviceItemWidget;
}

// One row of the device page: platform icon, name ("(本机)" for this client's
// own device), system, address, last login, online state, a button that opens
// the device card and the unbind button. Rows are made and dropped by the page
// as the list scrolls; each holds a copy of its device's record.
class HXDeviceItemWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 960;
    static constexpr int kHeight = 64;

    HXDeviceItemWidget(const DeviceInfo &device, std::string ownEntityId, HXIServer *server,
                       QWidget *parent = nullptr);
    ~HXDeviceItemWidget() override;

    // Shows another record (or the same device's new state).
    void SetDevice(const DeviceInfo &device);
    const DeviceInfo &Device() const { return device_; }
    void SetSelected(bool selected);
    bool IsSelected() const { return selected_; }

signals:
    // The user asked for this device's card.
    void deviceInfoRequested(const QString &entityId);

public slots:
    void onDeviceOfflineButtonClicked();
    void onDeviceBindButtonClicked();
    void onUnbindDeviceAccept();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void Fill();

    const std::unique_ptr<Ui::HXDeviceItemWidget> ui_;
    const std::string ownEntityId_;
    HXIServer *const server_;
    DeviceInfo device_;
    bool selected_ = false;
};

#endif // HXDEVICEITEMWIDGET_H
