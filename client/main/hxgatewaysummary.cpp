/*
 * Chooses the status bar's gateway image from an HXGatewayCounts, returning an empty string when
 * there are no gateways.
 */
#include "hxgatewaysummary.h"

QString HXGatewaySummaryImage(const HXGatewayCounts &gateways)
{
    if (gateways.total == 0) {
        return QString();
    }
    // For example, 1 of 3 connected gives the partial image.
    if (gateways.connected > 0 && gateways.connected < gateways.total) {
        return QStringLiteral(":/images/style/grey/data_center/partially_connected.png");
    }
    return gateways.firstConnected
               ? QStringLiteral(":/images/style/grey/data_center/all_connected.png")
               : QStringLiteral(":/images/style/grey/data_center/no_connected.png");
}
