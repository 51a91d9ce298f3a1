#include "hxgatewaysummary.h"

#include <algorithm>

#include "core/hxcontext.h"

QString HXGatewaySummaryImage(const std::vector<GatewayInfo> &gateways)
{
    if (gateways.empty()) {
        return QString();
    }
    const auto connected = [](const GatewayInfo &gateway) {
        return gateway.state == kGatewayConnected;
    };
    const bool any = std::any_of(gateways.begin(), gateways.end(), connected);
    const bool all = std::all_of(gateways.begin(), gateways.end(), connected);
    if (any && !all) {
        return QStringLiteral(":/images/style/grey/data_center/partially_connected.png");
    }
    return connected(gateways.front())
               ? QStringLiteral(":/images/style/grey/data_center/all_connected.png")
               : QStringLiteral(":/images/style/grey/data_center/no_connected.png");
}
