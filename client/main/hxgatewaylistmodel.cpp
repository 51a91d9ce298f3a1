/*
 * Holds the gateway page's rows as plain records, each a GatewayInfo and an optional detail
 * pointer, and answers the view only with an accessible name and one fixed size hint, so the view
 * can lay out any number of rows without widgets. SetGateways replaces the whole list as one model
 * reset, while SetState and SetAllStates change stored states in place and report them through
 * dataChanged.
 */
#include "hxgatewaylistmodel.h"

HXGatewayListModel::HXGatewayListModel(QSize rowSize, QObject *parent)
    : QAbstractListModel(parent), rowSize_(rowSize)
{
}

int HXGatewayListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant HXGatewayListModel::data(const QModelIndex &index, int role) const
{
    // rowCount() with its default invalid parent is the list's length, so any row past the end
    // gives an empty value.
    if (!index.isValid() || index.row() >= rowCount()) {
        return QVariant();
    }
    switch (role) {
    case Qt::AccessibleTextRole: {
        const GatewayInfo &gateway = Gateway(index.row());
        return QString::fromStdString(gateway.gwname.empty() ? gateway.gwhost : gateway.gwname);
    }
    case Qt::SizeHintRole:
        return rowSize_;
    default:
        return QVariant();
    }
}

void HXGatewayListModel::SetGateways(std::vector<GatewayInfo> gateways)
{
    // Built apart and swapped in, so that a shorter list gives back the
    // memory of a longer one.
    std::vector<Row> rows;
    rows.reserve(gateways.size());
    for (GatewayInfo &gateway : gateways) {
        // Each gateway is moved out of the by-value argument, and its detail starts null, so a new
        // list shows each state's default detail.
        rows.push_back(Row{std::move(gateway), nullptr});
    }
    beginResetModel();
    rows_.swap(rows);
    endResetModel();
}

void HXGatewayListModel::SetState(int row, int32_t state, const char *detail)
{
    if (row < 0 || row >= rowCount()) {
        return;
    }
    Row &stored = rows_[static_cast<size_t>(row)];
    stored.gateway.state = state;
    stored.detail = detail;
    emit dataChanged(index(row), index(row));
}

void HXGatewayListModel::SetAllStates(int32_t state, const char *detail)
{
    if (rows_.empty()) {
        return;
    }
    for (Row &row : rows_) {
        row.gateway.state = state;
        row.detail = detail;
    }
    // One signal over the whole range rather than one per row.
    emit dataChanged(index(0), index(rowCount() - 1));
}
