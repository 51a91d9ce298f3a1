// The run-log window on crafted log files, current and rolled: the range
// checks, lines found oldest first with malformed ones skipped, "nothing
// found", and long results shown in portions.
#include <QDateTimeEdit>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

#include "main/hxcustommainwindowtitlebar.h"
#include "main/hxhelpwidget.h"
#include "main/hxlogcontentwidget.h"
#include "main/hxmainwindow.h"
#include "window_testbed.h"

namespace {

const QDateTime kNine(QDate(2024, 3, 1), QTime(9, 0, 0));

struct Window {
    QTemporaryDir folder;
    std::unique_ptr<HXLogContentWidget> window;

    Window()
    {
        window = std::make_unique<HXLogContentWidget>(LogFile());
        window->show();
    }
    // Closes any message boxes a test left open before the widget and folder are destroyed.
    ~Window() { ui_test::CloseMessages(); }

    // Rolled files sit beside this one in the same folder, as "sdpclient.log.1", "sdpclient.log.2"
    // and so on.
    QString LogFile() const { return folder.filePath("sdpclient.log"); }
    void Write(const QString &name, const QByteArray &text)
    {
        QFile file(folder.filePath(name));
        // QVERIFY in a void helper only returns from Write, so a file that fails to open still
        // fails the test but lets the caller carry on.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    template <typename T> T *Child(const char *name)
    {
        return ui_test::Child<T>(window.get(), name);
    }
    // Sets both ends of the range before clicking query, so the click checks and searches the
    // range just set.
    void Query(const QDateTime &from, const QDateTime &to)
    {
        Child<QDateTimeEdit>("dateTimeEdit_start")->setDateTime(from);
        Child<QDateTimeEdit>("dateTimeEdit_end")->setDateTime(to);
        QTest::mouseClick(Child<QPushButton>("btn_query_log"), Qt::LeftButton);
    }
    // Reads only the rows the list holds now; with long results that is the portions loaded so
    // far, not the full match count.
    QStringList Lines()
    {
        QStringList lines;
        auto *list = Child<QListWidget>("listWidget_log");
        for (int row = 0; row < list->count(); ++row) {
            lines << list->item(row)->text();
        }
        return lines;
    }
    QString Result() { return Child<QLabel>("label_log_result")->text(); }
};

} // namespace

class HXLogContentWidgetTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ui_test::ApplyClientLook(); }
    void cleanup() { ui_test::CloseMessages(); }

    // "seconds" is end minus start: exactly 86400 is allowed and one more is refused, a
    // zero-length range is allowed, and a negative one is refused.
    void range_data()
    {
        QTest::addColumn<qint64>("seconds"); // from start to end
        QTest::addColumn<QString>("message");
        QTest::newRow("24 hours") << qint64(86400) << "";
        QTest::newRow("24 hours and a second") << qint64(86401) << "查询时间不能超过24小时!";
        QTest::newRow("one instant") << qint64(0) << "";
        QTest::newRow("end before start") << qint64(-1) << "结束时间不能小于开始时间!";
    }

    void range()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, message);
        Window window;
        window.Write("sdpclient.log", "2024-03-01 09:00:00,000: INFO at the start\n"
                                      "2024-03-02 09:00:00,000: INFO a day later\n");
        window.Query(kNine, kNine.addSecs(seconds));
        // A refused range shows exactly one message and no other dialog.
        QCOMPARE(ui_test::VisibleMessages(),
                 message.isEmpty() ? QStringList() : QStringList(message));
        if (!message.isEmpty()) {
            // After a refused range neither the list nor the result label is filled.
            QVERIFY(window.Lines().isEmpty());
            QVERIFY(window.Result().isEmpty());
        } else {
            // Both bounds are inclusive: a zero-length range at 09:00 matches only the first line,
            // and 86400 seconds reaches the line stamped exactly one day later.
            QCOMPARE(window.Lines().size(), seconds == 0 ? 1 : 2);
        }
    }

    void findsLinesOldestFirstAndSkipsMalformedOnes()
    {
        Window window;
        // The oldest rolled file holds one line in range and one a millisecond before 09:00, which
        // must be dropped.
        window.Write("sdpclient.log.2", "2024-03-01 09:10:00,000: INFO oldest backup\n"
                                        "2024-03-01 08:59:59,999: INFO before the range\n");
        // Every line after the first here lacks a valid leading stamp: an indented continuation, a
        // one-digit hour, a day that does not exist, text before the stamp, and an empty line.
        // None may appear.
        window.Write("sdpclient.log.1", "2024-03-01 09:20:00,000: INFO newest backup\n"
                                        "   continuation of a record\n"
                                        "2024-03-01 9:25:00,000: INFO hour of one digit\n"
                                        "2024-02-30 09:25:00,000: INFO no such day\n"
                                        "中文 2024-03-01 09:25:00,000\n"
                                        "\n");
        // The current file ends one line with CRLF, keeps a line stamped exactly at the end bound,
        // and ends with a line that has no newline and lies one second past the range.
        window.Write("sdpclient.log", "2024-03-01 09:30:00,000: WARN 中文的记录\r\n"
                                      "2024-03-01 10:00:00,000: ERROR at the end\n"
                                      "2024-03-01 10:00:01,000: INFO after the range");
        window.Query(kNine, kNine.addSecs(3600));
        QVERIFY(ui_test::VisibleMessages().isEmpty());
        // Lines come from the highest-numbered rolled file first and the current file last, and
        // the carriage return is stripped from the CRLF line.
        QCOMPARE(window.Lines(), QStringList({"2024-03-01 09:10:00,000: INFO oldest backup",
                                              "2024-03-01 09:20:00,000: INFO newest backup",
                                              "2024-03-01 09:30:00,000: WARN 中文的记录",
                                              "2024-03-01 10:00:00,000: ERROR at the end"}));
        QCOMPARE(window.Result(), QStringLiteral("共 4 条"));
        ui_test::Shot(window.window.get(), "log-window");

        // A second query replaces the first one's lines.
        window.Query(kNine.addSecs(1800), kNine.addSecs(1800));
        // A zero-length range at 09:30 matches just one line, and the old four rows are gone.
        QCOMPARE(window.Lines(), QStringList("2024-03-01 09:30:00,000: WARN 中文的记录"));
    }

    void nothingFound_data()
    {
        QTest::addColumn<bool>("files");
        QTest::newRow("no line in the range") << true;
        QTest::newRow("no log file at all") << false;
    }

    // Whether lines exist outside the range or no log file exists at all, the list stays empty and
    // the label shows the same not-found text.
    void nothingFound()
    {
        QFETCH(bool, files);
        Window window;
        if (files) {
            window.Write("sdpclient.log", "2024-03-02 09:00:00,000: INFO another day\n");
        }
        window.Query(kNine, kNine.addSecs(3600));
        QVERIFY(window.Lines().isEmpty());
        QCOMPARE(window.Result(), QStringLiteral("未查询到日志!"));
    }

    void longResultsComeInPortions()
    {
        Window window;
        QByteArray log;
        constexpr int kLines = 1000;
        for (int line = 0; line < kLines; ++line) {
            // Line n is stamped n seconds after 09:00, so lines run from 09:00:00 to 09:16:39 and
            // the query end of kLines seconds takes them all.
            log += kNine.addSecs(line).toString("yyyy-MM-dd hh:mm:ss").toUtf8() +
                   QByteArray(",000: INFO line ") + QByteArray::number(line) + '\n';
        }
        window.Write("sdpclient.log", log);
        window.Query(kNine, kNine.addSecs(kLines));
        // The label counts every match even though only the first portion is put in the list.
        QCOMPARE(window.Result(), QStringLiteral("共 1000 条"));
        QCOMPARE(window.Lines().size(), HXLogContentWidget::kPortion);
        QScrollBar *bar = window.Child<QListWidget>("listWidget_log")->verticalScrollBar();
        // Each scroll to the end brings the next portion.
        for (int shown = HXLogContentWidget::kPortion; shown < kLines;
             shown += HXLogContentWidget::kPortion) {
            QTest::qWait(20); // the list lays its new rows out
            // Scrolling to the maximum stands in for the user reaching the bottom, which is what
            // loads the next portion.
            bar->setValue(bar->maximum());
            QCOMPARE(window.Lines().size(), shown + HXLogContentWidget::kPortion);
        }
        QCOMPARE(window.Lines().size(), kLines);
        QCOMPARE(window.Lines().last(), QStringLiteral("2024-03-01 09:16:39,000: INFO line 999"));
    }

    void longLinesCanBeReadWhole()
    {
        Window window;
        // Twelve repeats make the line far wider than the list, so it could be cut off.
        const QString line = QStringLiteral("2024-03-01 09:10:00,000: INFO ") +
                             QString("<client.cpp:Connect:42> ").repeated(12) + "end of line";
        window.Write("sdpclient.log", line.toUtf8() + "\n");
        window.Query(kNine, kNine.addSecs(3600));
        auto *list = window.Child<QListWidget>("listWidget_log");
        QCOMPARE(list->count(), 1);
        // The tooltip carries the full text and the list does not elide, so no part of the line is
        // hidden.
        QCOMPARE(list->item(0)->toolTip(), line);
        QCOMPARE(list->textElideMode(), Qt::ElideNone);
        // The list scrolls sideways to the line's end.
        QTRY_VERIFY(list->horizontalScrollBar()->maximum() > 0);
        const int width = list->fontMetrics().horizontalAdvance(line);
        // Scrolling to the maximum plus one viewport width must reach the line's full pixel width,
        // so its end can be scrolled into view.
        QVERIFY2(list->horizontalScrollBar()->maximum() + list->viewport()->width() >= width,
                 qPrintable(QString::number(list->horizontalScrollBar()->maximum())));
        ui_test::Shot(window.window.get(), "run-log");
    }

    // The title bar's menu opens the run log just under the title bar,
    // centred, and the help window; both close for good.
    void openedFromTheMainMenu()
    {
        QTemporaryDir folder;
        // Program and data folders both live in the temporary directory, so loading the
        // configuration touches nothing outside the test.
        HXConfig config(HXConfig::Folders{folder.path() + "/program", folder.path() + "/data"});
        config.Load();
        HXContext context;
        ui_test::RecordingServer server;
        HXMainWindow window(context, &server, config);
        window.show();
        auto *titleBar = window.findChild<HXCustomMainWindowTitleBar *>("title_bar");
        QTest::mouseClick(titleBar->findChild<QPushButton *>("button_main_menu"), Qt::LeftButton);
        auto *menu = titleBar->findChild<QMenu *>();
        QTRY_VERIFY(menu != nullptr && menu->isVisible());
        QStringList actions;
        for (QAction *action : menu->actions()) {
            actions << action->text();
        }
        // The menu holds exactly these two actions in this order, which is why they are triggered
        // by index 0 and 1 below.
        QCOMPARE(actions, QStringList({"查看日志", "使用帮助"}));
        ui_test::Shot(menu, "main-menu");

        menu->actions()[0]->trigger();
        auto *log = window.findChild<HXLogContentWidget *>();
        QVERIFY(log != nullptr && log->isVisible());
        QCOMPARE(log->windowTitle(), QStringLiteral("运行日志"));
        // The log window's left offset from the main window equals half the width difference,
        // centring it horizontally.
        QCOMPARE(log->x() - window.x(), (window.width() - log->width()) / 2);
        // Its top sits 9 pixels above the title bar's lower edge, in global coordinates.
        QCOMPARE(log->y(), titleBar->mapToGlobal(QPoint(0, titleBar->height())).y() - 9);
        // A QPointer goes null once the widget is deleted, so the wait below proves the close
        // button destroys the window rather than hiding it.
        QPointer<HXLogContentWidget> closed = log;
        QTest::mouseClick(log->findChild<QPushButton *>("button_close"), Qt::LeftButton);
        QTRY_VERIFY(closed == nullptr);

        menu->actions()[1]->trigger();
        auto *help = window.findChild<HXHelpWidget *>();
        QVERIFY(help != nullptr && help->isVisible());
        // The help text must mention the run-log window by the same title shown above.
        QVERIFY(help->findChild<QTextBrowser *>("textBrowser_help")
                    ->toPlainText()
                    .contains(QStringLiteral("运行日志")));
        ui_test::Shot(help, "help-window");
        QPointer<HXHelpWidget> helpClosed = help;
        QTest::mouseClick(help->findChild<QPushButton *>("button_close"), Qt::LeftButton);
        QTRY_VERIFY(helpClosed == nullptr);
    }
};

// Creates the application the widgets need and runs every private slot as a test.
QTEST_MAIN(HXLogContentWidgetTest)
#include "hxlogcontentwidget_test.moc"
