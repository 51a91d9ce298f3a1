/*
 * Shows, in a frameless tool dialog, the log lines between two chosen times from the current log
 * file and its numbered backups. A query checks the range, clears the list and runs the search
 * once. The search keeps the matches, and ShowNextPortion pulls them into the list kPortion lines
 * at a time: the first portion right after the query, the rest as the scroll bar nears its end.
 */
#include "hxlogcontentwidget.h"
#include "ui_hxlogcontentwidget.h"

#include <QScrollBar>

#include "core/hxlogging.h"
#include "login/hxframelessdrag.h"
#include "login/hxmessageboxwidget.h"

HXLogContentWidget::HXLogContentWidget(const QString &logFile, QWidget *parent)
    : QDialog(parent), ui_(new Ui::HXLogContentWidget),
      search_(logFile, static_cast<int>(HXLogging::kBackupCount))
{
    ui_->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_StyledBackground);
    HXFramelessDrag::Install(this);

    // Today as a whole: a range the search accepts as it stands.
    const QDate today = QDate::currentDate();
    ui_->dateTimeEdit_start->setDateTime(QDateTime(today, QTime(0, 0, 0)));
    ui_->dateTimeEdit_end->setDateTime(QDateTime(today, QTime(23, 59, 59)));

    connect(ui_->button_close, &QPushButton::clicked, this, &QWidget::close);
    connect(ui_->btn_query_log, &QPushButton::clicked, this,
            &HXLogContentWidget::slotQueryLogContent);
    connect(ui_->listWidget_log->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &HXLogContentWidget::slotScrollEvent);
}

HXLogContentWidget::~HXLogContentWidget() = default;

void HXLogContentWidget::slotQueryLogContent()
{
    const QDateTime from = ui_->dateTimeEdit_start->dateTime();
    const QDateTime to = ui_->dateTimeEdit_end->dateTime();
    if (to < from) {
        HXMessageBoxWidget::Show(QStringLiteral("结束时间不能小于开始时间!"), false, this);
        return;
    }
    // Exactly 24 hours passes: 00:00:00 to 00:00:00 the next day is 86400 s, and one second more
    // is refused.
    if (from.secsTo(to) > kMaxRangeSeconds) {
        HXMessageBoxWidget::Show(QStringLiteral("查询时间不能超过24小时!"), false, this);
        return;
    }
    ui_->listWidget_log->clear();
    // shown_ restarts with the cleared list, so the first portion begins at the first match of the
    // new search.
    shown_ = 0;
    const int found = search_.Run(from, to);
    ui_->label_log_result->setText(found == 0 ? QStringLiteral("未查询到日志!")
                                              : QStringLiteral("共 %1 条").arg(found));
    ShowNextPortion();
}

void HXLogContentWidget::slotScrollEvent(int value)
{
    const QScrollBar *bar = ui_->listWidget_log->verticalScrollBar();
    // Loads more once the bar is within one page of its end. With maximum 1000 and page step 100,
    // this happens from 900 on.
    if (value >= bar->maximum() - bar->pageStep()) {
        ShowNextPortion();
    }
}

void HXLogContentWidget::ShowNextPortion()
{
    // Lines stay whole: each row is as wide as its text, the list scrolls
    // sideways to the longest one, and the tooltip holds the whole line.
    const QStringList lines = search_.Lines(shown_, kPortion);
    for (const QString &line : lines) {
        auto *item = new QListWidgetItem(line, ui_->listWidget_log);
        item->setToolTip(line);
    }
    // shown_ grows by the lines actually returned, so a short last portion is counted as it is.
    shown_ += lines.size();
}
