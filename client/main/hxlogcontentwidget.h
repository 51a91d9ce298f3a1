#ifndef HXLOGCONTENTWIDGET_H
#define HXLOGCONTENTWIDGET_H

#include <QDialog>
#include <memory>

#include "core/hxlogsearch.h"

namespace Ui {
class HXLogContentWidget;
}

// The run-log window: the client's log lines between two times (at most 24
// hours apart), from the current log file and the files it rolled into,
// oldest first. Long results are shown in portions as the list scrolls; a
// line is never cut: the list scrolls sideways and its tooltip holds it whole.
class HXLogContentWidget : public QDialog {
    Q_OBJECT

public:
    static constexpr qint64 kMaxRangeSeconds = 86400;
    // Lines added to the list at a time.
    static constexpr int kPortion = 200;

    // logFile: the current log file; its numbered backups are searched too.
    explicit HXLogContentWidget(const QString &logFile, QWidget *parent = nullptr);
    ~HXLogContentWidget() override;

public slots:
    void slotQueryLogContent();
    void slotScrollEvent(int value);

private:
    void ShowNextPortion();

    const std::unique_ptr<Ui::HXLogContentWidget> ui_;
    HXLogSearch search_;
    int shown_ = 0;
};

#endif // HXLOGCONTENTWIDGET_H
