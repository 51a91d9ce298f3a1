#ifndef HXGATEWAYLISTMODEL_H
#define HXGATEWAYLISTMODEL_H

#include <QAbstractListModel>
#include <QSize>
#include <vector>

#include "session/hxprotocolrecords.h"

// The data-center page's gateways, one row each in the context's order, with
// the state each row shows. A row is found by its gateway's index, so a
// state change costs the same for any length of list. The rows are plain
// data: the page builds widgets only for those near the visible part.
class HXGatewayListModel : public QAbstractListModel {
    Q_OBJECT

public:
    HXGatewayListModel(QSize rowSize, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    void SetGateways(std::vector<GatewayInfo> gateways);
    const GatewayInfo &Gateway(int row) const { return rows_[static_cast<size_t>(row)].gateway; }
    // The detail a row shows instead of its state's own; null for none.
    const char *Detail(int row) const { return rows_[static_cast<size_t>(row)].detail; }

    // Changes nothing for a row outside the list. The detail, when not null,
    // must outlive the model (the state texts are constants).
    void SetState(int row, int32_t state, const char *detail = nullptr);
    // Every row to one state and detail, as one change.
    void SetAllStates(int32_t state, const char *detail);

private:
    struct Row {
        GatewayInfo gateway;
        const char *detail = nullptr;
    };

    const QSize rowSize_;
    std::vector<Row> rows_;
};

#endif // HXGATEWAYLISTMODEL_H
