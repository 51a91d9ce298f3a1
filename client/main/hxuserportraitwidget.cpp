/*
 * Shows the default portrait, then replaces it with the picture an HXIconDownload fetches from the
 * given address; HXMaskPhone hides the middle of a telephone number.
 */
#include "hxuserportraitwidget.h"

#include <QPixmap>

#include "core/hxicondownload.h"

namespace {

const char kDefaultPortrait[] = ":/images/style/grey/user_info/user.png";
constexpr int kAttempts = 3;
constexpr int kVisibleStart = 3;
constexpr int kHiddenEnd = 7;
constexpr int kVisibleTail = 4;

} // namespace

HXUserPortraitWidget::HXUserPortraitWidget(QWidget *parent) : QLabel(parent)
{
    setCursor(Qt::PointingHandCursor);
    setScaledContents(true);
    ShowPicture(QPixmap(QString::fromLatin1(kDefaultPortrait)));
}

HXUserPortraitWidget::~HXUserPortraitWidget() = default;

void HXUserPortraitWidget::SetPortraitAddress(const QString &address)
{
    // The same address keeps the download already running or finished.
    if (address == address_) {
        return;
    }
    address_ = address;
    // Destroying the old download drops its connection, so a late success for a previous address
    // is not shown.
    download_.reset();
    if (address.isEmpty()) {
        // An empty address keeps whatever picture is shown.
        return;
    }
    download_ = std::make_unique<HXIconDownload>(address, kAttempts);
    connect(download_.get(), &HXIconDownload::downloadSuccess, this,
            &HXUserPortraitWidget::onDownloadSuccess);
    download_->start();
}

void HXUserPortraitWidget::onDownloadSuccess()
{
    if (download_) {
        ShowPicture(QPixmap::fromImage(download_->image()));
    }
}

void HXUserPortraitWidget::ShowPicture(const QPixmap &picture)
{
    // A null pixmap, such as a missing resource or a failed decode, leaves the current picture in
    // place.
    if (picture.isNull()) {
        return;
    }
    setPixmap(picture);
}

void HXUserPortraitWidget::mousePressEvent(QMouseEvent *)
{
    emit clicked();
}

QString HXMaskPhone(const QString &phone)
{
    // "13812345678" gives "138****5678"; "12345" gives "123****".
    return phone.left(kVisibleStart) + QStringLiteral("****") + phone.mid(kHiddenEnd, kVisibleTail);
}
