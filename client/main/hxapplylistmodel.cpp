/*
 * A flat list model holding a vector of resources. It answers two roles only: the name as
 * accessible text, and the same fixed size for every row. SetResources swaps the whole vector
 * inside a model reset, so views drop and re-read every row at once.
 */
#include "hxapplylistmodel.h"

HXApplyListModel::HXApplyListModel(QSize rowSize, QObject *parent)
    : QAbstractListModel(parent), rowSize_(rowSize)
{
}

int HXApplyListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent asks for children, and a flat list has none, so the answer is 0.
    return parent.isValid() ? 0 : static_cast<int>(resources_.size());
}

QVariant HXApplyListModel::data(const QModelIndex &index, int role) const
{
    // Rows past the end get an empty value rather than an out-of-range read.
    if (!index.isValid() || index.row() >= rowCount()) {
        return QVariant();
    }
    switch (role) {
    case Qt::AccessibleTextRole:
        return QString::fromStdString(Resource(index.row()).name);
    case Qt::SizeHintRole:
        return rowSize_;
    default:
        return QVariant();
    }
}

void HXApplyListModel::SetResources(std::vector<ResourceInfo> resources)
{
    beginResetModel();
    resources_ = std::move(resources);
    endResetModel();
}
