#ifndef HXVISIBLEROWS_H
#define HXVISIBLEROWS_H

#include <QMap>
#include <QObject>
#include <functional>

class QListView;
class QWidget;

// Row widgets of a list view, built only for the rows near its visible part
// and dropped again when scrolled far away, so that a list of ten thousand
// entries holds no more widgets than a list of a hundred. The model stays
// plain data; a row's widget is made by `make` and shows its row's data
// through `show`, again whenever the model reports the row changed.
//
// The view must have uniform rows of `rowHeight` pixels, scrolled per pixel.
// Lives on the GUI thread, parented to the view; the view owns the widgets.
class HXVisibleRows : public QObject {
    Q_OBJECT

public:
    using Make = std::function<QWidget *(int row)>;
    using Show = std::function<void(int row, QWidget *widget)>;

    HXVisibleRows(QListView *view, int rowHeight, Make make, Show show);

    // Builds the rows near the visible part and drops the far ones. Runs on
    // every scroll, resize, show and model reset; callers need it only after
    // changing the model while the view is hidden.
    void Update();
    // The widget of a row when it is built, else null.
    QWidget *Row(int row) const { return rows_.value(row, nullptr); }
    // Built rows by row number, in order.
    const QMap<int, QWidget *> &Built() const { return rows_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Build(int row);
    void Drop(int row);
    void Forget();
    void Changed(int first, int last);

    QListView *const view_;
    const int rowHeight_;
    const Make make_;
    const Show show_;
    QMap<int, QWidget *> rows_;
};

#endif // HXVISIBLEROWS_H
