#ifndef HXSETTINGWIDGET_H
#define HXSETTINGWIDGET_H

#include <QButtonGroup>
#include <QWidget>
#include <memory>

class QAbstractButton;
class QLabel;
class HXConfig;
class HXContext;
class HXIServer;

namespace Ui {
class HXSettingWidget;
}

// The settings page with two tabs: changing the password, and the system
// configuration (access-anomaly tips, the device code, the log level).
// A password change goes to the controller only when all three fields are
// filled, the new password differs from the old one and the confirmation
// repeats it; the main window shows the controller's answer.
class HXSettingWidget : public QWidget {
    Q_OBJECT

public:
    // Names of the log levels, by the index the configuration stores.
    static const QStringList &LogLevelNames();

    HXSettingWidget(HXContext &context, HXIServer *server, HXConfig &config,
                    QWidget *parent = nullptr);
    ~HXSettingWidget() override;

public slots:
    void OnModifyPasswordResult(bool result, const QString &comment);
    void onPageSelect(QAbstractButton *button);
    void on_button_password_modify_clicked();
    void on_lineEdit_old_password_editingFinished();
    void on_lineEdit_new_password_editingFinished();
    void on_lineEdit_confirm_password_editingFinished();
    void onCheckBoxTipResult();
    void onLogLevelChanged();

private:
    void ShowTab(QAbstractButton *button);
    // Shows the hint for an empty field; true when the field is filled.
    bool CheckFilled(const QString &text, QLabel *tip);
    bool CheckConfirmation();

    const std::unique_ptr<Ui::HXSettingWidget> ui_;
    HXIServer *const server_;
    HXConfig &config_;
    QButtonGroup tabs_;
};

#endif // HXSETTINGWIDGET_H
