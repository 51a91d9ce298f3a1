/*
 * Builds the main window's pages from the controller's menu list and keeps each one in pages_
 * under its page type, where Show, Refresh and Reset look it up. Fill maps a menu to a type with
 * HXPage::TypeOfMenu. Make builds the widget and pairs it with its HXMainPage interface when it
 * has one. Refresh and Reset do nothing for a type with no page or with a null interface.
 */
#include "hxpagestack.h"

#include <QLabel>

#include "hxcustommainwindowtitlebar.h"
#include "hxdevicemanagewidget.h"
#include "hxgatewaywidget.h"
#include "hxhomewidget.h"
#include "hxsettingwidget.h"

HXPageStack::HXPageStack(HXContext &context, HXIServer *server, HXConfig &config, QWidget *parent)
    : QStackedWidget(parent), context_(context), server_(server), config_(config)
{
    setObjectName(QStringLiteral("stack_pages"));
}

void HXPageStack::Fill(const std::vector<MenuItem> &menus, bool english)
{
    for (const MenuItem &menu : menus) {
        const int type = HXPage::TypeOfMenu(menu.menuid);
        // A negative type means the menu has no page. Skipping a type already present keeps one
        // widget per type in both the stack and the map.
        if (type < 0 || pages_.contains(type)) {
            continue;
        }
        const Entry entry =
            Make(type, QString::fromStdString(english ? menu.menuname_en : menu.menunamezh));
        addWidget(entry.widget);
        pages_.insert(type, entry);
    }
}

HXPageStack::Entry HXPageStack::Make(int type, const QString &caption)
{
    switch (type) {
    case HXPage::kHome:
        // Home and settings entries carry no HXMainPage, so Refresh and Reset pass them by.
        return {new HXHomeWidget(context_, server_, config_, this), nullptr};
    case HXPage::kSettings:
        return {new HXSettingWidget(context_, server_, config_, this), nullptr};
    case HXPage::kDevices: {
        auto *page = new HXDeviceManageWidget(context_, server_, config_, this);
        return {page, page};
    }
    case HXPage::kDataCenter: {
        auto *page = new HXGatewayWidget(context_, server_, config_, this);
        return {page, page};
    }
    default:
        break;
    }
    auto *label = new QLabel(caption, this);
    label->setObjectName(QStringLiteral("page_%1").arg(type));
    label->setAlignment(Qt::AlignCenter);
    return {label, nullptr};
}

QWidget *HXPageStack::Page(int type) const
{
    // QMap::value yields a default Entry for a missing type, and that entry's widget is null.
    return pages_.value(type).widget;
}

bool HXPageStack::Show(int type)
{
    QWidget *page = Page(type);
    if (page == nullptr) {
        return false;
    }
    setCurrentWidget(page);
    return true;
}

void HXPageStack::Refresh(int type)
{
    if (HXMainPage *page = pages_.value(type).page) {
        page->Refresh();
    }
}

void HXPageStack::Reset(int type)
{
    if (HXMainPage *page = pages_.value(type).page) {
        page->Reset();
    }
}
