#ifndef HXDEVICEINFOWIDGET_H
#define HXDEVICEINFOWIDGET_H

#include <QDialog>
#include <memory>

#include "session/hxprotocolrecords.h"

class HXContext;
class HXIServer;

namespace Ui {
class HXDeviceInfoWidget;
}

// The card of one device: its picture and fields, and the button that takes
// an online device offline. Opened by the device page over the main window,
// deleted when closed. Taking this client's own device offline closes the
// card; the controller then ends this session.
class HXDeviceInfoWidget : public QDialog {
    Q_OBJECT

public:
    HXDeviceInfoWidget(const DeviceInfo &device, HXContext &context, HXIServer *server,
                       QWidget *parent = nullptr);
    ~HXDeviceInfoWidget() override;

    QString EntityId() const { return QString::fromStdString(device_.entityid); }

public slots:
    void on_btn_device_on_clicked();
    void onOfflineDeviceResult(const QString &entity_id, bool result);

private:
    void Fill();
    void ShowOnlineState();
    bool IsThisDevice() const;

    const std::unique_ptr<Ui::HXDeviceInfoWidget> ui_;
    HXContext &context_;
    HXIServer *const server_;
    DeviceInfo device_;
};

#endif // HXDEVICEINFOWIDGET_H
