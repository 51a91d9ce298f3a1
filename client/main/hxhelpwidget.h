#ifndef HXHELPWIDGET_H
#define HXHELPWIDGET_H

#include <QDialog>
#include <memory>

namespace Ui {
class HXHelpWidget;
}

// The help window: fixed text about the client's windows, from its form.
// Opened from the title bar's menu, deleted when closed.
class HXHelpWidget : public QDialog {
    Q_OBJECT

public:
    explicit HXHelpWidget(QWidget *parent = nullptr);
    ~HXHelpWidget() override;

private:
    const std::unique_ptr<Ui::HXHelpWidget> ui_;
};

#endif // HXHELPWIDGET_H
