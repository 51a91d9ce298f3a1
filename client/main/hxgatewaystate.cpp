/*
 * Maps a gateway connection state to the status text, image resource and default detail that a row
 * shows; every value other than connected and connecting gets the failed look.
 */
#include "hxgatewaystate.h"

#include "core/hxcontext.h"

HXGatewayLook HXGatewayStateLook(int state)
{
    switch (state) {
    case kGatewayConnected:
        return {QStringLiteral("已连接"),
                QStringLiteral(":/images/style/grey/data_center/connection_succeeded.png"),
                QStringLiteral("连接成功!")};
    case kGatewayConnecting:
        return {QStringLiteral("连接中"),
                QStringLiteral(":/images/style/grey/data_center/connecting.png"),
                QStringLiteral("正在连接...")};
    default:
        return {QStringLiteral("连接失败"),
                QStringLiteral(":/images/style/grey/data_center/connection_failed.png"),
                QStringLiteral("连接失败，网络原因")};
    }
}
