#ifndef HXFRAMELESSDRAG_H
#define HXFRAMELESSDRAG_H

#include <QObject>
#include <QPoint>

class QWidget;

// Moves a frameless window when the user drags it with the left mouse button
// pressed anywhere on it (except on children that take the mouse, such as
// buttons and edits). Every frameless dialog of the client uses this one.
class HXFramelessDrag : public QObject {
    Q_OBJECT

public:
    // The helper is owned by the window and lives as long as it.
    static HXFramelessDrag *Install(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit HXFramelessDrag(QWidget *window);

    QWidget *const window_;
    // Press position in window coordinates; meaningful only while dragging_.
    QPoint pressPos_;
    bool dragging_ = false;
};

#endif // HXFRAMELESSDRAG_H
