#ifndef HXLOGINMUTILNODEWIDGET_H
#define HXLOGINMUTILNODEWIDGET_H

#include <QDialog>
#include <memory>

#include "core/hxconfig.h"

class QListWidgetItem;

namespace Ui {
class HXLoginMutilNodeWidget;
}

// The list of controller nodes: pick the node to log in to, add, edit or
// delete nodes (each change is stored at once), and confirm the selection.
// The login window reads Changed() after the dialog closes to refill its form.
class HXLoginMutilNodeWidget : public QDialog {
    Q_OBJECT

public:
    explicit HXLoginMutilNodeWidget(HXConfig &config, QWidget *parent = nullptr);
    ~HXLoginMutilNodeWidget() override;

    bool Changed() const { return changed_; }
    int SelectedIndex() const { return selected_; }

public slots:
    void slotModifyServerConfig();
    void slotSelectServerNode(QListWidgetItem *item);
    void slotShowList();
    void onRemoveItem(int index);
    void slotServerNodeConfirm();
    void showSettingWidget();

private slots:
    void on_button_advance_ok_clicked();
    void on_button_cancel_clicked();
    void on_button_close_clicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void BuildList();
    void RunNodeEditor(const ServerNode &record);
    void ShowSelectedName();
    void FillAdvancePage();
    // Keeps the dialog's and the store's selection inside the node list, so
    // that each names a node while there is one.
    void KeepSelectionInRange();

    const std::unique_ptr<Ui::HXLoginMutilNodeWidget> ui_;
    HXConfig &config_;
    int selected_ = 0;
    bool changed_ = false;
};

#endif // HXLOGINMUTILNODEWIDGET_H
