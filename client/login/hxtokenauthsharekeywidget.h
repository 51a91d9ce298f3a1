#ifndef HXTOKENAUTHSHAREKEYWIDGET_H
#define HXTOKENAUTHSHAREKEYWIDGET_H

#include <QString>
#include <QWidget>
#include <memory>

namespace Ui {
class HXTokenAuthShareKeyWidget;
}

// The popup beside the second-factor prompt that shows the shared key of an
// authenticator not yet bound, as a QR code for the authenticator app to scan.
class HXTokenAuthShareKeyWidget : public QWidget {
    Q_OBJECT

public:
    HXTokenAuthShareKeyWidget(const QString &caption, QWidget *parent = nullptr);
    ~HXTokenAuthShareKeyWidget() override;

    // Draws the key, exactly as the controller gave it, to fit the picture.
    void SetSharedKey(const QString &key);

private:
    const std::unique_ptr<Ui::HXTokenAuthShareKeyWidget> ui_;
};

#endif // HXTOKENAUTHSHAREKEYWIDGET_H
