/*
 * Holds the device records behind the page's list view. Each row is exposed as a DeviceInfo
 * variant, an accessible name and a fixed size hint. Whole-list replacement and single-field
 * changes both end in dataChanged or a reset, which tells the view which rows changed.
 */
#include "hxdevicelistmodel.h"

HXDeviceListModel::HXDeviceListModel(QSize rowSize, QObject *parent)
    : QAbstractListModel(parent), rowSize_(rowSize)
{
    qRegisterMetaType<DeviceInfo>("DeviceInfo");
}

int HXDeviceListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has no children, so a valid parent has zero rows.
    return parent.isValid() ? 0 : static_cast<int>(devices_.size());
}

QVariant HXDeviceListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) {
        return QVariant();
    }
    switch (role) {
    case kDeviceRole:
        return QVariant::fromValue(Device(index.row()));
    case Qt::AccessibleTextRole:
        return QString::fromStdString(Device(index.row()).name);
    case Qt::SizeHintRole:
        // Every row reports the same size, which fits the view's uniform item sizes.
        return rowSize_;
    default:
        return QVariant();
    }
}

void HXDeviceListModel::SetDevices(std::vector<DeviceInfo> devices)
{
    // Equal length keeps the rows. For example, 5 old and 5 new records emit one dataChanged over
    // rows 0 to 4, while 5 old and 6 new reset the model.
    if (devices.size() == devices_.size()) {
        devices_ = std::move(devices);
        if (!devices_.empty()) {
            emit dataChanged(index(0), index(rowCount() - 1));
        }
        return;
    }
    beginResetModel();
    devices_ = std::move(devices);
    endResetModel();
}

int HXDeviceListModel::RowOf(const std::string &entityId) const
{
    for (size_t row = 0; row < devices_.size(); ++row) {
        if (devices_[row].entityid == entityId) {
            return static_cast<int>(row);
        }
    }
    return -1;
}

void HXDeviceListModel::SetBound(int row, bool bound)
{
    // No range check here; the page passes only rows from RowOf that it has checked are not -1.
    devices_[static_cast<size_t>(row)].bind = bound;
    Changed(row);
}

void HXDeviceListModel::SetOnline(int row, bool online)
{
    devices_[static_cast<size_t>(row)].online = online;
    Changed(row);
}

void HXDeviceListModel::Changed(int row)
{
    emit dataChanged(index(row), index(row));
}
