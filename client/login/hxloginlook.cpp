/*
 * Gives the login window its look and preloaded state. HXDressLoginWindow makes the window
 * frameless and draggable and centres it on the primary screen. It turns off input methods on the
 * three edits and fills the version, the network state and the remembered auto-login and
 * save-password flags from config. Last, it applies the logo and product name. HXGreyBorderImage
 * builds a style sheet from the grey style's resource folder and is also used by the mode view.
 */
#include "hxloginlook.h"
#include "ui_hxloginframe.h"

#include <QGuiApplication>
#include <QScreen>

#include "core/hxconfig.h"
#include "core/hxglobal.h"
#include "core/hxlogostore.h"
#include "core/hxpasswordrule.h"
#include "hxframelessdrag.h"

namespace {

const char kImages[] = ":/images/style/grey/";

void ShowBranding(QWidget &window, Ui::HXLoginFrame &ui, HXConfig &config)
{
    const HXConfig::Folders &folders = config.GetFolders();
    const QImage logo = HXLogoStore(folders.program, folders.data).LoadLoginLogo();
    // With no showable logo from the store, the built-in picture is set as a style sheet;
    // otherwise the loaded image is scaled to the label, keeping its aspect ratio.
    if (!HXLogoStore::ShowsSomething(logo)) {
        ui.label_logo->setStyleSheet(HXGreyBorderImage("login/logo.png"));
    } else {
        ui.label_logo->setPixmap(QPixmap::fromImage(
            logo.scaled(ui.label_logo->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    const QString product = config.GetProductName();
    // An empty product name leaves the title, the name label and the scan tip as the form has
    // them.
    if (!product.isEmpty()) {
        window.setWindowTitle(product);
        ui.label_product_name->setText(product);
        ui.label_tip->setText(QStringLiteral("打开 %1移动端 扫一扫登录").arg(product));
    }
}

} // namespace

QString HXGreyBorderImage(const char *name)
{
    // Example: "login/logo.png" gives border-image: url(:/images/style/grey/login/logo.png);
    return QStringLiteral("border-image: url(%1%2);")
        .arg(QLatin1String(kImages), QLatin1String(name));
}

void HXSetTick(QPushButton &button, bool on)
{
    button.setStyleSheet(HXGreyBorderImage(on ? "login/check_on.png" : "login/check_off.png"));
}

void HXDressLoginWindow(QWidget &window, Ui::HXLoginFrame &ui, HXConfig &config)
{
    window.setWindowFlags(window.windowFlags() | Qt::Window | Qt::FramelessWindowHint);
    window.setWindowIcon(QIcon(QLatin1String(kImages) + QLatin1String("login_task_ico.png")));
    HXFramelessDrag::Install(&window);
    // With no primary screen the window stays where it is.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        window.move(screen->availableGeometry().center() - window.rect().center());
    }
    for (QWidget *edit :
         {static_cast<QWidget *>(ui.edit_password), static_cast<QWidget *>(ui.edit_username),
          static_cast<QWidget *>(ui.lineEdit_captcha)}) {
        edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    }
    ui.edit_password->setValidator(HXNewPasswordValidator(ui.edit_password));
    ui.stackedWidget->setCurrentIndex(0);
    ui.wechat_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui.label_version->setText(QString::fromLatin1(kHXClientVersion));
    ui.label_network_state->Start(&config, QLatin1String(kImages) + "main_window/");

    ui.checkbox_auto_login->setChecked(config.IsAutoLogin());
    ui.checkbox_save_passwd->setChecked(config.IsSavePasswords());
    // The tick buttons show the same two flags as pictures, next to the checkboxes that hold them.
    HXSetTick(*ui.button_auto_login, config.IsAutoLogin());
    HXSetTick(*ui.button_save_passwd, config.IsSavePasswords());
    const bool qrcode = config.IsQrcodeLogin();
    // The switch and its label stay hidden unless config enables QR-code login.
    ui.btn_login_type->setVisible(qrcode);
    ui.label_login_type->setVisible(qrcode);
    ui.btn_login_type->setStyleSheet(HXGreyBorderImage("login/qrcode_login.png"));
    ShowBranding(window, ui, config);
}
