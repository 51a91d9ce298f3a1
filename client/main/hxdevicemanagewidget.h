#ifndef HXDEVICEMANAGEWIDGET_H
#define HXDEVICEMANAGEWIDGET_H

#include <QModelIndex>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "hxdevicelistmodel.h"
#include "hxmainpage.h"

class HXConfig;
class HXContext;
class HXDeviceInfoWidget;
class HXDeviceItemWidget;
class HXIServer;
class HXVisibleRows;

namespace Ui {
class HXDeviceManageWidget;
}

// The devices page: the user's devices as the controller last listed them,
// one row each, with unbinding and a card per device from which an online
// device is taken offline. Filled from the context when made and on every
// Refresh (device list stored, tunnel up or down, page shown).
//
// The list holds plain records; row widgets are built only for the rows
// near the visible part and dropped when scrolled far away, so ten thousand
// devices cost little more than a hundred.
class HXDeviceManageWidget : public QWidget, public HXMainPage {
    Q_OBJECT

public:
    HXDeviceManageWidget(HXContext &context, HXIServer *server, HXConfig &config,
                         QWidget *parent = nullptr);
    ~HXDeviceManageWidget() override;

    // Takes the context's device list again, keeping the selection and the
    // scroll position where the list still allows.
    void Refresh() override;

    const HXDeviceListModel &Model() const { return model_; }
    // The widget of a row when it is built, else null.
    HXDeviceItemWidget *RowWidget(int row) const;
    int BuiltRowCount() const;
    // The open device card, else null.
    HXDeviceInfoWidget *Card() const;

public slots:
    void slotShowDeviceInfoWidget(const QModelIndex &index);
    void slotItemChanged(const QModelIndex &current, const QModelIndex &previous);
    void onBindDeviceResult(const QString &entity_id, bool result);
    void onOfflineDeviceResult(const QString &entity_id, bool result);

private:
    void ShowCard(const QString &entityId);
    QWidget *MakeRow(int row);
    void ShowRow(int row, QWidget *widget) const;
    void ShowCount();

    const std::unique_ptr<Ui::HXDeviceManageWidget> ui_;
    HXContext &context_;
    HXIServer *const server_;
    HXDeviceListModel model_;
    HXVisibleRows *rows_ = nullptr; // child of the list view
    QPointer<HXDeviceInfoWidget> card_;
};

#endif // HXDEVICEMANAGEWIDGET_H
