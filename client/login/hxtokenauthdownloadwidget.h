#ifndef HXTOKENAUTHDOWNLOADWIDGET_H
#define HXTOKENAUTHDOWNLOADWIDGET_H

#include <QString>
#include <QWidget>
#include <memory>

namespace Ui {
class HXTokenAuthDownloadWidget;
}

// The popup beside the second-factor prompt that shows where to get the
// authenticator app.
class HXTokenAuthDownloadWidget : public QWidget {
    Q_OBJECT

public:
    HXTokenAuthDownloadWidget(const QString &picture, const QString &caption,
                              QWidget *parent = nullptr);
    ~HXTokenAuthDownloadWidget() override;

private:
    const std::unique_ptr<Ui::HXTokenAuthDownloadWidget> ui_;
};

#endif // HXTOKENAUTHDOWNLOADWIDGET_H
