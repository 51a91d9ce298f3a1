#ifndef HXTRUSTDEVICEWIDGET_H
#define HXTRUSTDEVICEWIDGET_H

#include <QDialog>
#include <memory>

namespace Ui {
class HXTrustDeviceWidget;
}

// Asks whether this device is to be trusted; a device that is not trusted
// cannot log in. Trust accepts, everything else rejects.
class HXTrustDeviceWidget : public QDialog {
    Q_OBJECT

public:
    explicit HXTrustDeviceWidget(QWidget *parent = nullptr);
    ~HXTrustDeviceWidget() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private slots:
    void on_button_trust_device_clicked();
    void on_button_distrust_device_clicked();
    void on_button_close_clicked();

private:
    const std::unique_ptr<Ui::HXTrustDeviceWidget> ui_;
};

#endif // HXTRUSTDEVICEWIDGET_H
