#ifndef HXFORCEMODIFYPASSWORDWIDGET_H
#define HXFORCEMODIFYPASSWORDWIDGET_H

#include <QDialog>
#include <QString>
#include <memory>

class HXConfig;
class HXContext;
class HXIServer;

namespace Ui {
class HXForceModifyPasswordWidget;
}

// The password change the controller demands after a login (an expired or
// first password). Accepted once the controller confirms the change, with the
// node's stored password emptied; rejected when the user chooses to go back to
// the login page, which the main window treats as logging out.
class HXForceModifyPasswordWidget : public QDialog {
    Q_OBJECT

public:
    HXForceModifyPasswordWidget(HXContext &context, HXIServer *server, HXConfig &config,
                                QWidget *parent = nullptr);
    ~HXForceModifyPasswordWidget() override;

public slots:
    void slotLogOut();
    void slotModifyPassword();
    void OnModifyPasswordResult(bool result, const QString &comment);

private slots:
    void on_lineEdit_old_password_editingFinished();
    void on_lineEdit_new_password_editingFinished();
    void on_lineEdit_confirm_password_editingFinished();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const std::unique_ptr<Ui::HXForceModifyPasswordWidget> ui_;
    HXIServer *const server_;
    HXConfig &config_;
};

#endif // HXFORCEMODIFYPASSWORDWIDGET_H
