/*
 * Tests HXMessageBoxWidget in its blocking form, Exec, which returns a bool, and its non-blocking
 * form, Show, which returns the box. They also check the box's layout and flags, a one-shot answer
 * for the next Exec, and dragging the window. Exec gives no handle to its box, so a blocking test
 * queues a zero-delay click through ClickWhenShown before it calls Exec. That click then runs
 * inside the event loop Exec starts. Non-blocking tests hold the box in a QPointer, which turns
 * null once the box has deleted itself after closing.
 */
#include "login/hxmessageboxwidget.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {

// Returns the first visible top-level HXMessageBoxWidget, or nullptr if none is up. Hidden boxes
// from earlier tests are skipped by the isVisible check.
HXMessageBoxWidget *VisibleBox()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<HXMessageBoxWidget *>(widget); box && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

// Clicks a button of the modal box once it is up, as a user would.
void ClickWhenShown(const QString &buttonName)
{
    // A zero-delay single shot fires only when an event loop runs. Here that is the modal loop
    // Exec starts, so this must be queued before Exec is called, never after.
    QTimer::singleShot(0, [buttonName] {
        HXMessageBoxWidget *box = VisibleBox();
        QVERIFY(box);
        auto *button = box->findChild<QPushButton *>(buttonName);
        QVERIFY(button);
        QVERIFY(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
    });
}

// The event's local position is mapped from the same global point, so the target sees both
// coordinates consistent. sendEvent delivers at once, so the window has moved before the caller's
// next comparison.
void SendMouse(QWidget *target, QEvent::Type type, const QPoint &global, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QMouseEvent event(type, target->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

class HXMessageBoxWidgetTest : public QObject {
    Q_OBJECT

private slots:
    // Only the question form (withCancel true) answered with OK yields true. In the information
    // form even OK yields false, and the title close button always yields false.
    void blockingFormYieldsTrueOnlyForOkWithCancel_data()
    {
        QTest::addColumn<bool>("withCancel");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("expected");
        QTest::newRow("information, OK") << false << "button_ok" << false;
        QTest::newRow("information, title close") << false << "button_close" << false;
        QTest::newRow("question, OK") << true << "button_ok" << true;
        QTest::newRow("question, Cancel") << true << "button_cancel" << false;
        QTest::newRow("question, title close") << true << "button_close" << false;
    }

    void blockingFormYieldsTrueOnlyForOkWithCancel()
    {
        QFETCH(bool, withCancel);
        QFETCH(QString, button);
        QFETCH(bool, expected);
        // Queued first because Exec blocks until the box is answered.
        ClickWhenShown(button);
        QCOMPARE(HXMessageBoxWidget::Exec(QStringLiteral("确认退出登录？"), withCancel, nullptr),
                 expected);
    }

    void boxShowsTextTitleAndOnlyTheButtonsAskedFor()
    {
        HXMessageBoxWidget info(QStringLiteral("程序已启动！"), false);
        info.show();
        QCOMPARE(info.findChild<QLabel *>("label_show_msg")->text(),
                 QStringLiteral("程序已启动！"));
        QCOMPARE(info.findChild<QPushButton *>("button_title")->text(), QStringLiteral("信息提示"));
        QVERIFY(!info.findChild<QPushButton *>("button_cancel")->isVisible());
        // A null focus widget is also accepted, as a test window may not be given keyboard focus.
        QVERIFY(info.findChild<QPushButton *>("button_ok")->hasFocus() ||
                QApplication::focusWidget() == nullptr);
        QVERIFY(info.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(!info.windowIcon().isNull());

        HXMessageBoxWidget question(QStringLiteral("确认删除？"), true);
        question.show();
        QVERIFY(question.findChild<QPushButton *>("button_cancel")->isVisible());
    }

    void closingTheWindowCountsAsCancel()
    {
        // Show returns at once with the box already up. The QPointer is what shows when the box is
        // gone.
        QPointer<HXMessageBoxWidget> box = HXMessageBoxWidget::Show("x", true, nullptr);
        QSignalSpy rejected(box.data(), &QDialog::rejected);
        QSignalSpy accepted(box.data(), &QDialog::accepted);
        // Closing the window rejects the dialog: rejected fires once and accepted not at all.
        box->close();
        QCOMPARE(rejected.count(), 1);
        QCOMPARE(accepted.count(), 0);
        // Polled, since the box need not be deleted yet when close returns.
        QTRY_VERIFY(box.isNull());
    }

    void nonBlockingBoxOutlivesItsCallerAndFreesItselfWhenClosed()
    {
        QPointer<HXMessageBoxWidget> box;
        // Created in an inner scope that has ended before the checks, so the box lives on past its
        // caller.
        [&box] { box = HXMessageBoxWidget::Show(QStringLiteral("网络异常"), false, nullptr); }();
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QSignalSpy accepted(box.data(), &QDialog::accepted);

        // The click is delivered at once, so accepted has fired by the next line.
        QTest::mouseClick(box->findChild<QPushButton *>("button_ok"), Qt::LeftButton);
        QCOMPARE(accepted.count(), 1);
        QTRY_VERIFY(box.isNull());
    }

    void longTextMakesTheBoxTallerNotWider()
    {
        HXMessageBoxWidget shortBox(QStringLiteral("登录成功"), false);
        HXMessageBoxWidget longBox(
            QString(QStringLiteral("无法连接到控制器，请检查网络或代理设置后重试。")).repeated(8),
            false);
        shortBox.show();
        longBox.show();
        // Width stays fixed. Eight repeats of the long sentence only add height, here more than 40
        // pixels over the one-line box.
        QCOMPARE(longBox.width(), shortBox.width());
        QVERIFY2(
            longBox.height() > shortBox.height() + 40,
            qPrintable(QStringLiteral("%1 vs %2").arg(longBox.height()).arg(shortBox.height())));
        // Equal minimum and maximum width is what keeps the box from widening.
        QCOMPARE(longBox.minimumWidth(), longBox.maximumWidth());
        const QLabel *label = longBox.findChild<QLabel *>("label_show_msg");
        // The label is at least as tall as its wrapped text needs at its fixed width, so no line
        // is cut off.
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
    }

    void nextAnswerSeamAnswersOneBlockingBox()
    {
        // The queued answer settles the next Exec without a click, and lastMessage keeps that
        // box's text.
        HXMessageBoxWidget::setNextAnswer(HXMessageBoxWidget::Answer::Ok);
        QVERIFY(HXMessageBoxWidget::Exec(QStringLiteral("确认断开连接？"), true, nullptr));
        QCOMPARE(HXMessageBoxWidget::lastMessage(), QStringLiteral("确认断开连接？"));

        HXMessageBoxWidget::setNextAnswer(HXMessageBoxWidget::Answer::Cancel);
        QVERIFY(!HXMessageBoxWidget::Exec(QStringLiteral("second"), true, nullptr));

        // Used up: the next box waits for the user again.
        ClickWhenShown("button_ok");
        // Each queued answer serves a single Exec; with none left, a real click is needed again.
        QVERIFY(HXMessageBoxWidget::Exec(QStringLiteral("third"), true, nullptr));
    }

    void leftDragAnywhereMovesTheWindow()
    {
        HXMessageBoxWidget box(QStringLiteral("拖动"), true);
        box.move(100, 100);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        const QPoint start = box.pos();
        QLabel *label = box.findChild<QLabel *>("label_show_msg");
        const QPoint grab = label->mapToGlobal(QPoint(5, 5));

        // The label takes no mouse input: the press reaches the window.
        SendMouse(label, QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
        // A move with the left button held shifts the window by the same 30 by 40 as the pointer.
        SendMouse(label, QEvent::MouseMove, grab + QPoint(30, 40), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(box.pos(), start + QPoint(30, 40));
        SendMouse(label, QEvent::MouseButtonRelease, grab + QPoint(30, 40), Qt::LeftButton,
                  Qt::NoButton);
        // After the release, moves no longer drag, so the position stays where the drag ended.
        SendMouse(label, QEvent::MouseMove, grab + QPoint(90, 90), Qt::NoButton, Qt::NoButton);
        QCOMPARE(box.pos(), start + QPoint(30, 40));

        // A press taken by a button starts no drag, even if the move comes with the button held.
        auto *ok = box.findChild<QPushButton *>("button_cancel");
        const QPoint onButton = ok->mapToGlobal(QPoint(3, 3));
        SendMouse(ok, QEvent::MouseButtonPress, onButton, Qt::LeftButton, Qt::LeftButton);
        // The move goes to the box itself, yet the window must not move, because the press was
        // taken by the button.
        SendMouse(&box, QEvent::MouseMove, onButton + QPoint(50, 0), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(box.pos(), start + QPoint(30, 40));
    }
};

// QTEST_MAIN builds the QApplication and runs each private slot in order. The moc include is
// needed because the Q_OBJECT class lives in this .cpp.
QTEST_MAIN(HXMessageBoxWidgetTest)
#include "hxmessageboxwidget_test.moc"
