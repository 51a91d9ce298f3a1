#include "hxvisiblerows.h"

#include <QEvent>
#include <QListView>
#include <QScrollBar>
#include <algorithm>

namespace {

// Rows built beyond each edge of the visible part, and how far away a built
// row may be before it is dropped again: scrolling a step builds few rows,
// and scrolling back and forth rebuilds none.
constexpr int kBuildMargin = 4;
constexpr int kKeepMargin = 24;

} // namespace

HXVisibleRows::HXVisibleRows(QListView *view, int rowHeight, Make make, Show show)
    : QObject(view), view_(view), rowHeight_(std::max(1, rowHeight)), make_(std::move(make)),
      show_(std::move(show))
{
    QScrollBar *bar = view_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &HXVisibleRows::Update);
    connect(bar, &QScrollBar::rangeChanged, this, &HXVisibleRows::Update);
    QAbstractItemModel *model = view_->model();
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &HXVisibleRows::Forget);
    connect(model, &QAbstractItemModel::modelReset, this, &HXVisibleRows::Update);
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &first, const QModelIndex &last) {
                Changed(first.row(), last.row());
            });
    view_->installEventFilter(this);
}

bool HXVisibleRows::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == view_ && (event->type() == QEvent::Show || event->type() == QEvent::Resize)) {
        Update();
    }
    return QObject::eventFilter(watched, event);
}

void HXVisibleRows::Update()
{
    const int count = view_->model()->rowCount();
    if (count == 0) {
        return;
    }
    // The view names the rows at its edges once it is laid out; before that
    // it names none, which would have every row built, so the scroll
    // position stands in.
    const int top = view_->verticalScrollBar()->value();
    const int height = view_->viewport()->height();
    const QModelIndex topIndex = view_->indexAt(QPoint(0, 0));
    const QModelIndex bottomIndex = view_->indexAt(QPoint(0, height - 1));
    const int first = topIndex.isValid() ? topIndex.row() : std::min(count - 1, top / rowHeight_);
    const int last = bottomIndex.isValid() ? bottomIndex.row()
                                           : std::min(count - 1, (top + height) / rowHeight_);

    for (auto row = rows_.begin(); row != rows_.end();) {
        const int key = row.key();
        ++row;
        if (key < first - kKeepMargin || key > last + kKeepMargin) {
            Drop(key);
        }
    }
    for (int row = std::max(0, first - kBuildMargin);
         row <= std::min(count - 1, last + kBuildMargin); ++row) {
        Build(row);
    }
}

void HXVisibleRows::Build(int row)
{
    if (rows_.contains(row)) {
        return;
    }
    QWidget *widget = make_(row);
    show_(row, widget);
    view_->setIndexWidget(view_->model()->index(row, 0), widget);
    rows_.insert(row, widget);
}

void HXVisibleRows::Drop(int row)
{
    rows_.remove(row);
    // The view deletes the widget it held.
    view_->setIndexWidget(view_->model()->index(row, 0), nullptr);
}

void HXVisibleRows::Forget()
{
    // The view deletes its row widgets with the rows.
    rows_.clear();
}

void HXVisibleRows::Changed(int first, int last)
{
    for (auto row = rows_.lowerBound(first); row != rows_.end() && row.key() <= last; ++row) {
        show_(row.key(), row.value());
    }
}
