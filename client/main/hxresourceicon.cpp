#include "hxresourceicon.h"

#include <QFile>
#include <QPixmapCache>
#include <QString>

namespace {

constexpr char kIconPattern[] = ":/images/style/grey/icon/%1.png";
constexpr char kGenericIcon[] = ":/images/style/grey/icon/#sdp-other-app.png";

} // namespace

QPixmap HXResourceIcon(const std::string &iconName, int size)
{
    QString path = QString::fromLatin1(kIconPattern).arg(QString::fromStdString(iconName));
    if (iconName.empty() || !QFile::exists(path)) {
        path = QString::fromLatin1(kGenericIcon);
    }
    // Grids rebuild their buttons on every scroll step; scaling once per
    // picture and size keeps that cheap.
    const QString key = path + QLatin1Char('@') + QString::number(size);
    QPixmap icon;
    if (!QPixmapCache::find(key, &icon)) {
        icon = QPixmap(path).scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPixmapCache::insert(key, icon);
    }
    return icon;
}
