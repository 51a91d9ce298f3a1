#ifndef HXUSERDETAILWIDGET_H
#define HXUSERDETAILWIDGET_H

#include <QWidget>
#include <memory>

class HXContext;

namespace Ui {
class HXUserDetailWidget;
}

// The popup under the title bar's portrait with the user's details and the
// logout button. Filled from the context each time it opens.
class HXUserDetailWidget : public QWidget {
    Q_OBJECT

public:
    explicit HXUserDetailWidget(HXContext &context, QWidget *parent = nullptr);
    ~HXUserDetailWidget() override;

signals:
    void logout();

private slots:
    void on_button_logout_clicked();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void Fill();

    const std::unique_ptr<Ui::HXUserDetailWidget> ui_;
    HXContext &context_;
};

#endif // HXUSERDETAILWIDGET_H
