/*
 * Switches the login page between password and QR-code modes and paints the QR page's states.
 * ShowMode sets the titles, the switch picture and the stacked page. ShowCode draws a fresh code
 * and hides the overlay, while ShowScanned and ShowExpired raise the overlay above the code with a
 * matching picture.
 */
#include "hxloginmodeview.h"
#include "ui_hxloginframe.h"

#include "hxloginlook.h"
#include "hxqrcodeimage.h"

namespace {

constexpr int kQrModuleSize = 5;
constexpr int kPasswordPage = 0;
constexpr int kQrCodePage = 1;

} // namespace

HXLoginModeView::HXLoginModeView(Ui::HXLoginFrame &ui) : ui_(ui) {}

void HXLoginModeView::ShowMode(bool qrCode)
{
    // The switch names the mode a click leads to.
    ui_.label_login->setText(qrCode ? QStringLiteral("扫码登录") : QStringLiteral("密码登录"));
    ui_.label_login_type->setText(qrCode ? QStringLiteral("密码登录") : QStringLiteral("扫码登录"));
    ui_.btn_login_type->setStyleSheet(
        HXGreyBorderImage(qrCode ? "login/user_login.png" : "login/qrcode_login.png"));
    // Page 0 holds the password form, page 1 the QR code.
    ui_.stackedWidget->setCurrentIndex(qrCode ? kQrCodePage : kPasswordPage);
}

void HXLoginModeView::ShowCode(const QString &token)
{
    const QImage image = HXQrCodeImage(token, kQrModuleSize);
    // A null image leaves whatever the page showed before, including an expired overlay.
    if (image.isNull()) {
        return;
    }
    // The overlay is hidden so that the new code shows.
    ui_.widget_qrcode_bg->hide();
    ui_.label_qrcode->show();
    ui_.label_qrcode->setPixmap(QPixmap::fromImage(image));
}

void HXLoginModeView::ShowScanned()
{
    ui_.widget_qrcode_bg->show();
    ui_.widget_qrcode_bg->raise();
    ui_.btn_refresh_qrcode->setStyleSheet(HXGreyBorderImage("login/scan_success.png"));
    // Refreshing stays disabled until ShowExpired enables it again.
    ui_.btn_refresh_qrcode->setEnabled(false);
    ui_.label_refresh_qrcode->hide();
}

void HXLoginModeView::ShowExpired()
{
    ui_.widget_qrcode_bg->show();
    ui_.widget_qrcode_bg->raise();
    ui_.btn_refresh_qrcode->setEnabled(true);
    ui_.btn_refresh_qrcode->setStyleSheet(HXGreyBorderImage("login/qrcode_invalid.png"));
    ui_.label_refresh_qrcode->setText(QStringLiteral("刷新二维码"));
    ui_.label_refresh_qrcode->show();
}
