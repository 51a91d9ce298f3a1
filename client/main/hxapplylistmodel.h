#ifndef HXAPPLYLISTMODEL_H
#define HXAPPLYLISTMODEL_H

#include <QAbstractListModel>
#include <QSize>
#include <vector>

#include "session/hxprotocolrecords.h"

// The apply dialog's rows: the resources of its current page that match the
// search, as plain data. The dialog builds row widgets only for the rows near
// the visible part, so a page of ten thousand resources opens as fast as a
// short one.
class HXApplyListModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit HXApplyListModel(QSize rowSize, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // The resource's name as the accessible text, and the row size; nothing
    // to display, as the row's widget covers it.
    QVariant data(const QModelIndex &index, int role) const override;

    void SetResources(std::vector<ResourceInfo> resources);
    const ResourceInfo &Resource(int row) const { return resources_[static_cast<size_t>(row)]; }

private:
    const QSize rowSize_;
    std::vector<ResourceInfo> resources_;
};

#endif // HXAPPLYLISTMODEL_H
