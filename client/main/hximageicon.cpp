/*
 * Wraps the path's loaded pixmap in an icon, instead of giving the icon the path itself.
 */
#include "hximageicon.h"

#include <QPixmap>

QIcon HXImageIcon(const QString &path)
{
    return QIcon(QPixmap(path));
}
