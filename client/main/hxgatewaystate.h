#ifndef HXGATEWAYSTATE_H
#define HXGATEWAYSTATE_H

#include <QString>

// What a gateway row shows for a connection state: 0 connected, 1
// connecting, 2 failed. Any other value is shown as failed.
struct HXGatewayLook {
    QString status;
    QString image;
    QString detail; // shown when the state comes without a detail text of its own
};
HXGatewayLook HXGatewayStateLook(int state);

// Details of the state changes that are not a state's default.
constexpr const char kHXGatewayDownDetail[] = "失败原因：网络连接失败!";
constexpr const char kHXGatewayResetDetail[] = "主动断开连接!";

#endif // HXGATEWAYSTATE_H
