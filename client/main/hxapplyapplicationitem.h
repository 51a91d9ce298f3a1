#ifndef HXAPPLYAPPLICATIONITEM_H
#define HXAPPLYAPPLICATIONITEM_H

#include <QString>
#include <QWidget>
#include <memory>

#include "session/hxprotocolrecords.h"

namespace Ui {
class HXApplyApplicationItem;
}

// One row of the apply dialog: a tick box, the resource's icon, its name and
// a description. A resource without an id cannot be ticked: there would be
// nothing to send for it.
class HXApplyApplicationItem : public QWidget {
    Q_OBJECT

public:
    // The row's height in the dialog's list.
    static constexpr int kHeight = 56;

    HXApplyApplicationItem(const ResourceInfo &resource, QWidget *parent);
    ~HXApplyApplicationItem() override;

    QString ResourceId() const { return resourceId_; }
    QString Name() const { return name_; }
    bool IsSelected() const { return selected_; }
    bool IsSelectable() const { return !resourceId_.isEmpty(); }
    // Ticks or clears the box without announcing it.
    void SetSelected(bool selected);

signals:
    void sig_itemSelectedChanged(QString res_id, bool selected);

public slots:
    void slotCheckClicked();

private:
    void ShowCheck();

    const std::unique_ptr<Ui::HXApplyApplicationItem> ui_;
    const QString resourceId_;
    const QString name_;
    bool selected_ = false;
};

#endif // HXAPPLYAPPLICATIONITEM_H
