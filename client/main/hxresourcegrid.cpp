/*
 * Keeps the home page grid's layout as plain arithmetic: which resources a filter keeps, where
 * each slot sits, how tall the grid is and which run of slots lies in the scroll band. SlotsInBand
 * turns the band's pixel limits into row numbers, then turns rows into slot indices clamped to the
 * slot count.
 */
#include "hxresourcegrid.h"

#include <algorithm>

namespace HXResourceGrid {

namespace {

int RowCount(int slotCount)
{
    // Rounds up: 11 slots make (11 + 4) / 5 = 3 rows, and 0 slots make 0 rows.
    return (slotCount + kColumns - 1) / kColumns;
}

// Floor division that also rounds negative numerators down.
int FloorDiv(int numerator, int denominator)
{
    const int quotient = numerator / denominator;
    // Integer division truncates toward zero, so -5 / 100 is 0; here the result becomes -1.
    return (numerator % denominator != 0 && numerator < 0) ? quotient - 1 : quotient;
}

} // namespace

bool Takes(const Filter &filter, const ResourceInfo &resource, const QString &name)
{
    const bool inTab = filter.tab == kAllTab || (filter.tab == kCommonTab && resource.common) ||
                       (filter.tab >= kFirstGroupTab && resource.groupid == filter.groupid);
    return inTab && (filter.search.isEmpty() || name.contains(filter.search, Qt::CaseInsensitive));
}

QPoint SlotPosition(int slot)
{
    return QPoint(slot % kColumns * kCellWidth, slot / kColumns * kRowHeight + kTopMargin);
}

QString EmptyText(const Filter &filter)
{
    if (!filter.search.isEmpty()) {
        return QStringLiteral("没有名称含“%1”的资源").arg(filter.search);
    }
    if (filter.tab == kCommonTab) {
        return QStringLiteral("暂无常用资源,可在资源上点击星标添加");
    }
    return QStringLiteral("暂无可访问的资源");
}

int GridHeight(int slotCount)
{
    return RowCount(slotCount) * kRowHeight + kBottomRoom;
}

SlotRange SlotsInBand(int scrollPosition, int slotCount)
{
    // Row r is inside when scroll - above <= r * height + margin <= scroll + below.
    const int firstRow = std::max(
        0, FloorDiv(scrollPosition - kBandAbove - kTopMargin + kRowHeight - 1, kRowHeight));
    const int lastRow = FloorDiv(scrollPosition + kBandBelow - kTopMargin, kRowHeight);
    SlotRange range;
    range.first = std::min(firstRow * kColumns, slotCount);
    // Example: scroll 250 with 23 slots gives firstRow 239 / 100 = 2 and lastRow 721 / 100 = 7, so
    // the range is slots [10, 23). Scrolled past the end, first equals last and the range is empty
    // rather than reversed.
    range.last = std::max(range.first, std::min((lastRow + 1) * kColumns, slotCount));
    return range;
}

} // namespace HXResourceGrid
