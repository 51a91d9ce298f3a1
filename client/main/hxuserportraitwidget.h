#ifndef HXUSERPORTRAITWIDGET_H
#define HXUSERPORTRAITWIDGET_H

#include <QLabel>
#include <QString>
#include <memory>

class HXIconDownload;

// The user's picture: the default portrait until the user's own has been
// downloaded from the address the controller gave. A press emits clicked().
class HXUserPortraitWidget : public QLabel {
    Q_OBJECT

public:
    explicit HXUserPortraitWidget(QWidget *parent = nullptr);
    ~HXUserPortraitWidget() override;

    // Starts downloading the portrait at address (3 attempts); an empty
    // address keeps the default picture.
    void SetPortraitAddress(const QString &address);

signals:
    void clicked();

public slots:
    void onDownloadSuccess();

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void ShowPicture(const QPixmap &picture);

    QString address_;
    std::unique_ptr<HXIconDownload> download_;
};

// Shows a telephone number as its first 3 characters, "****" and the 4
// characters from position 7: an 11-digit number keeps its first three and
// last four digits. Shorter numbers never read past their end.
QString HXMaskPhone(const QString &phone);

#endif // HXUSERPORTRAITWIDGET_H
