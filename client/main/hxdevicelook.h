#ifndef HXDEVICELOOK_H
#define HXDEVICELOOK_H

#include <QString>
#include <string>

#include "session/hxprotocolrecords.h"

// What the device list and the device card show for a device, decided
// without widgets. Platform texts are matched as the controller writes them,
// letter case included: "Windows" is not "windows".

// The row's platform icon: a platform containing "windows", exactly "mac" or
// "ios", "android" or "linux"; anything else is unknown.
QString HXDevicePlatformIcon(const QString &platform);

// The card's picture: a desktop for a platform containing "windows", a phone
// for any other, each in an online and an offline form.
QString HXDeviceCardPicture(const QString &platform, bool online);

// The listed name: "<name>(本机)" for this client's own device (its entity id
// is the one of the logged-in profile), the name otherwise.
QString HXDeviceDisplayName(const DeviceInfo &device, const std::string &ownEntityId);

// The bind button of a row: a bound device offers "解绑" (unbind); an
// unbound one shows "绑定", which only the device itself can do at its login.
struct HXDeviceBindLook {
    QString caption;
    QString image;
};
HXDeviceBindLook HXDeviceBindButtonLook(bool bound);

// The online dot of a row.
QString HXDeviceOnlineImage(bool online);

#endif // HXDEVICELOOK_H
