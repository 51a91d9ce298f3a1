#ifndef HXGATEWAYWIDGET_H
#define HXGATEWAYWIDGET_H

#include <QWidget>
#include <memory>

#include "hxmainpage.h"

class HXConfig;
class HXContext;
class HXGatewayItemWidget;
class HXIServer;

namespace Ui {
class HXGatewayWidget;
}

// The data-center page: one row per gateway of the session, in the context's
// order, with its connection state. Rows are made again when the controller
// sends a new gateway list and change state on the gateway signals; the main
// window resets them all when the tunnel goes down.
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

    // The rows in list order.
    QList<HXGatewayItemWidget *> Rows() const;

public slots:
    void onGatewayConnected(int gateway_index);
    void onGatewayDisconnected(int gateway_index);

private:
    void Fill();
    HXGatewayItemWidget *RowOf(int gatewayIndex) const;

    const std::unique_ptr<Ui::HXGatewayWidget> ui_;
    HXContext &context_;
};

#endif // HXGATEWAYWIDGET_H
