#ifndef HXDEVICELISTMODEL_H
#define HXDEVICELISTMODEL_H

#include <QAbstractListModel>
#include <QMetaType>
#include <QSize>
#include <vector>

#include "session/hxprotocolrecords.h"

Q_DECLARE_METATYPE(DeviceInfo)

// The device page's list of devices, one row per device, each row holding
// its record as a "DeviceInfo" value (role kDeviceRole). The rows are plain
// data: the page builds row widgets only for the rows near the visible part,
// so a list of any length costs little more to show than a short one.
class HXDeviceListModel : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr int kDeviceRole = Qt::UserRole + 1;

    HXDeviceListModel(QSize rowSize, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // Replaces the list. A list of the same length is changed in place, so
    // that the rows already built stay and only show their new records.
    void SetDevices(std::vector<DeviceInfo> devices);
    const DeviceInfo &Device(int row) const { return devices_[static_cast<size_t>(row)]; }
    // The row of a device; -1 when none has that entity id.
    int RowOf(const std::string &entityId) const;
    void SetBound(int row, bool bound);
    void SetOnline(int row, bool online);

private:
    void Changed(int row);

    const QSize rowSize_;
    std::vector<DeviceInfo> devices_;
};

#endif // HXDEVICELISTMODEL_H
