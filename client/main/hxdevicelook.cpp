/*
 * Maps a device's platform text and flags to resource paths and captions without touching widgets,
 * so the row and the card choose images by the same rules.
 */
#include "hxdevicelook.h"

QString HXDevicePlatformIcon(const QString &platform)
{
    // The Windows test is a substring match and comes first. For example, "windows10" gets the
    // Windows icon, while every other platform must match exactly.
    if (platform.contains(QLatin1String("windows"))) {
        return QStringLiteral(":/images/style/grey/device_manage/windows.png");
    }
    if (platform == QLatin1String("mac") || platform == QLatin1String("ios")) {
        return QStringLiteral(":/images/style/grey/device_manage/apple.png");
    }
    if (platform == QLatin1String("android")) {
        return QStringLiteral(":/images/style/grey/device_manage/andriod.png");
    }
    if (platform == QLatin1String("linux")) {
        return QStringLiteral(":/images/style/grey/device_manage/linux.png");
    }
    return QStringLiteral(":/images/style/grey/device_manage/unknow.png");
}

QString HXDeviceCardPicture(const QString &platform, bool online)
{
    // There are only two picture families: any platform without "windows", unknown ones included,
    // gets the phone picture.
    if (platform.contains(QLatin1String("windows"))) {
        return online ? QStringLiteral(":/images/style/grey/device_windows_on.png")
                      : QStringLiteral(":/images/style/grey/device_windows_off.png");
    }
    return online ? QStringLiteral(":/images/style/grey/device_iphone_on.png")
                  : QStringLiteral(":/images/style/grey/device_iphone_off.png");
}

QString HXDeviceDisplayName(const DeviceInfo &device, const std::string &ownEntityId)
{
    const QString name = QString::fromStdString(device.name);
    // A profile without an entity id claims no device as this one.
    if (!ownEntityId.empty() && device.entityid == ownEntityId) {
        return QStringLiteral("%1(本机)").arg(name);
    }
    return name;
}

HXDeviceBindLook HXDeviceBindButtonLook(bool bound)
{
    // Caption and image are returned as a pair, so the button's text and its image stay
    // consistent.
    if (bound) {
        return {QStringLiteral("解绑"),
                QStringLiteral(":/images/style/grey/device_manage/device_unbind.png")};
    }
    return {QStringLiteral("绑定"),
            QStringLiteral(":/images/style/grey/device_manage/device_bind.png")};
}

QString HXDeviceOnlineImage(bool online)
{
    return online ? QStringLiteral(":/images/style/grey/device_manage/device_on.png")
                  : QStringLiteral(":/images/style/grey/device_manage/device_off.png");
}
