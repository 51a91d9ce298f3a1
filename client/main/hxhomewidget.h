#ifndef HXHOMEWIDGET_H
#define HXHOMEWIDGET_H

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "hxresourcegrid.h"
#include "hxresourcelauncher.h"
#include "session/hxprotocolrecords.h"

class GreyBgLabel;
class HXAppButton;
class HXApplyApplicationWidget;
class HXConfig;
class HXContext;
class HXIServer;
class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPushButton;

namespace Ui {
class HXHomeWidget;
}

// The resources page of the main window: the resources the controller grants,
// in tabs ("常用资源", "全部资源", one per group), five to a row, opened by a
// click. Fills itself from the context's copies when made and then follows
// the context's signals. Buttons exist only near the scroll position, so a
// list of thousands costs no more than the rows in view. GUI thread.
class HXHomeWidget : public QWidget {
    Q_OBJECT

public:
    // At most this many tabs show at once; the arrows move the strip.
    static constexpr int kVisibleTabs = 4;

    HXHomeWidget(HXContext &context, HXIServer *server, HXConfig &config, QWidget *parent);
    ~HXHomeWidget() override;

public slots:
    void onLeftButtonClicked();
    void onRightButtonClicked();
    void onTitleButtonClicked(QAbstractButton *button);
    void onSearchTextChanged(const QString &text);
    void onUpdateCommonResource();
    void onResourceListUpdate(int apply_auth);
    void onScrollEvent(int value);
    void onApplyButtonClicked();
    void onSSOResult(int ret, const QString &comment);
    void onGatewayConnected(int index);

private slots:
    void onCommonResourceToggled(const QString &resid, bool common);
    void onCommonResourceRefused(const QString &comment);
    void onResourceGroupUpdate();

private:
    struct Tab {
        QString caption;
        std::string groupid;
        bool operator==(const Tab &other) const
        {
            return caption == other.caption && groupid == other.groupid;
        }
    };
    // A listed resource (an index into resources_, or kApplySlot) and its
    // button while it is near the scroll position.
    struct Slot {
        int resource;
        HXAppButton *button;
    };
    static constexpr int kApplySlot = -1;

    void TakeResources();
    // The names as text, made on the first search after the list changed.
    void TakeNames();
    // Remakes the tab strip when the groups changed; true when it did.
    bool BuildTabs();
    void ShowTabStrip();
    void FillGrid();
    void ClearButtons();
    HXAppButton *MakeButton(int slot);
    HXResourceGrid::Filter CurrentFilter() const;
    bool AnyGatewayConnected() const;
    void AutoOpen();

    HXContext &context_;
    HXIServer *const server_;
    const std::unique_ptr<Ui::HXHomeWidget> ui_;
    const HXResourceLauncher launcher_;
    QButtonGroup *const tabGroup_;
    GreyBgLabel *const overlay_;
    // Says why the grid is empty, in its top band, while it is.
    QLabel *const emptyNote_;
    QPointer<HXApplyApplicationWidget> applyDialog_;

    std::vector<Tab> tabs_;
    int currentTab_ = HXResourceGrid::kAllTab;
    int tabOffset_ = 0;
    bool applyAuth_ = false;
    bool autoOpenDone_ = false;

    // The page's copy of the context's resource list, taken when the list
    // changes rather than on every refill, and its names for the search.
    std::vector<ResourceInfo> resources_;
    std::vector<QString> names_;
    std::vector<Slot> slots_;
    HXResourceGrid::SlotRange live_;
};

#endif // HXHOMEWIDGET_H
