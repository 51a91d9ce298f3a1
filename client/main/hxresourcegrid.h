#ifndef HXRESOURCEGRID_H
#define HXRESOURCEGRID_H

#include <QPoint>
#include <QString>
#include <string>

#include "session/hxprotocolrecords.h"

// Layout of the home page's resource grid, without widgets: which resources a
// tab lists, where each listed resource (a slot) sits, and which slots are
// near enough to the scroll position to have a button. Slots fill five
// columns left to right, then the next row, so the slots near any scroll
// position form one run of consecutive indices, found without walking the list.
namespace HXResourceGrid {

constexpr int kColumns = 5;
constexpr int kCellWidth = 200;
constexpr int kRowHeight = 100;
constexpr int kTopMargin = 10;
// A slot has a button while its top lies from this far above the scroll
// position to this far below it.
constexpr int kBandAbove = 100;
constexpr int kBandBelow = 481;
// Room below the last row, and the height of an empty grid.
constexpr int kBottomRoom = 110;

// Tabs 0 and 1 are fixed; each resource group has a tab from 2 on.
constexpr int kCommonTab = 0;
constexpr int kAllTab = 1;
constexpr int kFirstGroupTab = 2;

// Which resources a tab shows, narrowed by a search text.
struct Filter {
    int tab = kAllTab;
    std::string groupid; // the group of a tab from kFirstGroupTab on
    QString search;      // matched against the name, ignoring case; empty takes all
};

// Whether the filter takes a resource whose name is `name`.
bool Takes(const Filter &filter, const ResourceInfo &resource, const QString &name);

// What an empty grid says instead: that the search found nothing, that no
// resource is marked common, or that the tab has no resource at all.
QString EmptyText(const Filter &filter);

// Top-left corner of a slot's button in the grid.
QPoint SlotPosition(int slot);
// Height of a grid with that many slots.
int GridHeight(int slotCount);

// Slots [first, last) whose buttons exist at a scroll position.
struct SlotRange {
    int first = 0;
    int last = 0;
    bool Contains(int slot) const { return slot >= first && slot < last; }
};
SlotRange SlotsInBand(int scrollPosition, int slotCount);

} // namespace HXResourceGrid

#endif // HXRESOURCEGRID_H
