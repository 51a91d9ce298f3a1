#ifndef HXAPPLYAPPLICATIONWIDGET_H
#define HXAPPLYAPPLICATIONWIDGET_H

#include <QDialog>
#include <QSet>
#include <QString>
#include <memory>

#include "hxapplylistmodel.h"

class HXContext;
class HXIServer;
class QAbstractButton;
class QButtonGroup;
class HXApplyApplicationItem;
class HXVisibleRows;

namespace Ui {
class HXApplyApplicationWidget;
}

// Applying for resources: three pages of the resources the user may apply
// for, by the state of the application ("可申请", "审批中", "已拒绝"), whose
// selected rows are applied for, withdrawn or applied for again. Fills itself
// from the context's copy when made and follows its updates. Rows are built
// only near the visible part; the choice is kept by id, so it survives
// scrolling and searching. GUI thread.
class HXApplyApplicationWidget : public QDialog {
    Q_OBJECT

public:
    enum Page { kApplyPage = 0, kApprovePage = 1, kRefusePage = 2 };

    HXApplyApplicationWidget(HXContext &context, HXIServer *server, QWidget *parent);
    ~HXApplyApplicationWidget() override;

    // The row widget of the resource with this name when it is built, else null.
    HXApplyApplicationItem *RowWidget(const QString &name) const;

public slots:
    void slotApplyApplication();
    void slotItemSelectedChanged(const QString &res_id, bool select);
    void slotButtonGroupClicked(QAbstractButton *button);
    void onApproveResourceResult(bool result, const QString &comment);
    void slotSearchTextChanged(const QString &content);

private slots:
    void on_btn_cancel_clicked();
    void on_button_close_clicked();
    void onApplicableResourcesUpdate();

private:
    void FillList();
    void ShowApplyButton();
    QWidget *MakeRow(int row);
    void ShowRow(QWidget *widget) const;

    const std::unique_ptr<Ui::HXApplyApplicationWidget> ui_;
    HXContext &context_;
    HXIServer *const server_;
    QButtonGroup *const pageGroup_;
    HXApplyListModel model_;
    HXVisibleRows *rows_ = nullptr; // child of the list view
    int page_ = kApplyPage;
    // Ids ticked on the current page; a page change clears them, so that a
    // withdrawal never sends resources chosen on another page.
    QSet<QString> selected_;
};

#endif // HXAPPLYAPPLICATIONWIDGET_H
