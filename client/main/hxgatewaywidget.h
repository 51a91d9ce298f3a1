#ifndef HXGATEWAYWIDGET_H
#define HXGATEWAYWIDGET_H

#include <QList>
#include <QWidget>
#include <memory>

#include "hxgatewaylistmodel.h"
#include "hxmainpage.h"

class HXConfig;
class HXContext;
class HXGatewayItemWidget;
class HXIServer;
class HXVisibleRows;

namespace Ui {
class HXGatewayWidget;
}

// The data-center page: one row per gateway of the session, in the context's
// order, with its connection state. Rows are made again when the controller
// sends a new gateway list and change state on the gateway signals; the main
// window resets them all when the tunnel goes down.
//
// The list holds plain records; row widgets exist only for the rows near the
// visible part, so ten thousand gateways cost little more than a hundred.
class HXGatewayWidget : public QWidget, public HXMainPage {
    Q_OBJECT

public:
    HXGatewayWidget(HXContext &context, HXIServer *server, HXConfig &config,
                    QWidget *parent = nullptr);
    ~HXGatewayWidget() override;

    // Makes the rows again from the context's gateway list. While the tunnel
    // is down no gateway is connecting: every row then shows the reset state.
    void Refresh() override;
    // The tunnel went down: every row failed, "主动断开连接!".
    void Reset() override;

    const HXGatewayListModel &Model() const { return model_; }
    // The rows built now, in list order.
    QList<HXGatewayItemWidget *> Rows() const;

public slots:
    void onGatewayConnected(int gateway_index);
    void onGatewayDisconnected(int gateway_index);

private:
    void Fill();
    void ShowRow(int row, QWidget *widget) const;

    const std::unique_ptr<Ui::HXGatewayWidget> ui_;
    HXContext &context_;
    HXGatewayListModel model_;
    HXVisibleRows *rows_ = nullptr; // child of the list view
};

#endif // HXGATEWAYWIDGET_H
