#ifndef HXGATEWAYITEMWIDGET_H
#define HXGATEWAYITEMWIDGET_H

#include <QWidget>
#include <memory>

#include "session/hxprotocolrecords.h"

namespace Ui {
class HXGatewayItemWidget;
}

// One gateway of the gateway page: its name (the host when it has none), the
// host, and its connection state as an image, a status text and a detail.
// The row remembers the gateway's index in the context's list, by which the
// connection signals name it.
class HXGatewayItemWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 64;

    HXGatewayItemWidget(const GatewayInfo &gateway, int gatewayIndex, QWidget *parent = nullptr);
    ~HXGatewayItemWidget() override;

    int GatewayIndex() const { return gatewayIndex_; }
    int State() const { return state_; }
    // An empty detail shows the state's own default detail.
    void SetState(int state, const QString &detail = QString());

private:
    const std::unique_ptr<Ui::HXGatewayItemWidget> ui_;
    const int gatewayIndex_;
    int state_ = -1;
};

#endif // HXGATEWAYITEMWIDGET_H
