/*
 * Builds the per-user data folder path under the user's Documents location.
 */
#include "hxglobal.h"

#include <QStandardPaths>

QString HXDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
           QStringLiteral("/QRVSDP Files");
}
