// The settings page against a recording session: the password change and its
// local checks, the tabs, the tip switch and the log level, stored and applied.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <log4cpp/Category.hh>

#include "base/hxlog.h"
#include "core/hxlogging.h"
#include "main/hxsettingwidget.h"
#include "temp_home.h"
#include "window_testbed.h"

using ui_test::RecordingServer;

namespace {

// Types text key by key; characters beyond ASCII come as a key's text.
void TypeKeys(QWidget *widget, const QString &text)
{
    // Iterating a QString yields UTF-16 units, so each character in these tests, ASCII or CJK, is
    // sent as one event.
    for (const QChar c : text) {
        // Below 0x80 toLatin1 gives the same byte, so keyClick can map it to a key. For example,
        // '@' goes as a key click, while '密' goes down the other branch.
        if (c.unicode() < 0x80) {
            QTest::keyClick(widget, c.toLatin1());
        } else {
            // Key_unknown with the character as the event text lets the line edit insert or refuse
            // a character that has no Qt key code of its own.
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

// Each test builds its own Page over a new temporary directory, so configuration written by one
// test never reaches another. Members are constructed in declaration order, and the initializers
// rely on it: folders reads folder's path, and config reads folders.
struct Page {
    QTemporaryDir folder;
    HXConfig::Folders folders{folder.path() + "/program", folder.path() + "/data"};
    HXConfig config{folders};
    HXContext context;
    RecordingServer server;
    // Being a unique_ptr, the page is created in the constructor body after config.Load(). As the
    // last member, it is destroyed before the server, context and config it was handed.
    std::unique_ptr<HXSettingWidget> page;

    Page()
    {
        // Loading before the page exists means the page opens with whatever the data folder
        // already holds.
        config.Load();
        page = std::make_unique<HXSettingWidget>(context, &server, config);
        // A fixed size keeps the layout, and so the screenshots taken later, the same on every
        // run.
        page->resize(1000, 568);
        page->show();
        // Leaving a field needs a window that has the keyboard.
        page->activateWindow();
        // On failure QVERIFY records it and returns from the constructor early.
        QVERIFY(QTest::qWaitForWindowActive(page.get()));
    }
    // Message boxes left open by the page are closed before its members are destroyed.
    ~Page() { ui_test::CloseMessages(); }

    template <typename T> T *Child(const char *name) { return ui_test::Child<T>(page.get(), name); }
    QString Tip(const char *field)
    {
        // Builds the label name from the field; for example, "old" gives "label_old_password_tip".
        // The QByteArray temporary lives until the end of the full expression, so the name stays
        // valid during the lookup.
        return Child<QLabel>(QStringLiteral("label_%1_password_tip").arg(field).toLatin1())->text();
    }
    // Types into the three fields as a user does, leaving each in turn.
    void Type(const QString &old, const QString &fresh, const QString &confirm)
    {
        // The texts line up with the names below by index: old, new, then confirmation.
        const QStringList texts = {old, fresh, confirm};
        const char *const names[] = {"lineEdit_old_password", "lineEdit_new_password",
                                     "lineEdit_confirm_password"};
        // Order matters: each setFocus takes focus from the previous field, so that field's leave
        // check runs with the earlier fields already filled.
        for (int field = 0; field < 3; ++field) {
            auto *edit = Child<QLineEdit>(names[field]);
            edit->setFocus();
            // Clearing first makes a second Type call replace the earlier text instead of
            // appending to it.
            edit->clear();
            TypeKeys(edit, texts[field]);
        }
        // Moving focus to the button makes the confirmation field lose focus as well, so its check
        // runs before any click.
        Child<QPushButton>("button_password_modify")->setFocus();
    }
    // The configuration as the next start reads it.
    HXConfig Stored()
    {
        // A separate HXConfig loaded from the same folders sees only what was written out, not the
        // page's in-memory config.
        HXConfig stored(folders);
        stored.Load();
        return stored;
    }
};

bool Shows(const QAbstractButton *button, const QString &image)
{
    // QImage equality needs the same size and the same pixels, so this holds only when the icon's
    // 20x20 rendering matches the resource image exactly.
    return button->icon().pixmap(20, 20).toImage() == QPixmap(image).toImage();
}

} // namespace

class HXSettingWidgetTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ui_test::ApplyClientLook(); }
    // Runs after every test function and row, so a box left open by a failing row does not appear
    // in the next row's VisibleMessages.
    void cleanup() { ui_test::CloseMessages(); }

    // What leaving each field and confirming shows, and whether anything is
    // sent: only three filled fields, a new password unlike the old one and a
    // confirmation that repeats it reach the controller.
    void passwordChange_data()
    {
        QTest::addColumn<QString>("old");
        QTest::addColumn<QString>("fresh");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QStringList>("tips"); // old, new, confirmation
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("sent");
        // Matching fields give no tips, no box, and exactly one call.
        QTest::newRow("accepted") << "Old@2024"
                                  << "New@2024"
                                  << "New@2024" << QStringList{"", "", ""} << "" << true;
        // A mismatch shows both the tip under the confirmation field and a message box with the
        // same text.
        QTest::newRow("confirmation differs")
            << "Old@2024"
            << "New@2024"
            << "New@2025" << QStringList{"", "", "与输入的新密码不一致！"}
            << "与输入的新密码不一致！" << false;
        // An empty confirmation shows only its tip; the message column is empty, so no box may be
        // visible.
        QTest::newRow("confirmation empty")
            << "Old@2024"
            << "New@2024"
            << "" << QStringList{"", "", "密码不得为空！"} << "" << false;
        QTest::newRow("old empty")
            << ""
            << "New@2024"
            << "New@2024" << QStringList{"密码不得为空！", "", ""} << "" << false;
        // With all three fields equal, the tip appears under the new field and a box is shown.
        QTest::newRow("new equals old")
            << "Same@2024"
            << "Same@2024"
            << "Same@2024" << QStringList{"", "新密码不能与原密码相同！", ""}
            << "新密码不能与原密码相同!" << false;
    }

    void passwordChange()
    {
        QFETCH(QString, old);
        QFETCH(QString, fresh);
        QFETCH(QString, confirm);
        QFETCH(QStringList, tips);
        QFETCH(QString, message);
        QFETCH(bool, sent);
        // A fresh Page per row keeps one row's fields and recorded calls out of the next.
        Page page;
        page.Type(old, fresh, confirm);
        QTest::mouseClick(page.Child<QPushButton>("button_password_modify"), Qt::LeftButton);
        QCOMPARE(QStringList({page.Tip("old"), page.Tip("new"), page.Tip("confirm")}), tips);
        QCOMPARE(ui_test::VisibleMessages(),
                 message.isEmpty() ? QStringList() : QStringList(message));
        const auto calls = page.server.CallsOf("ModifyPassword");
        // Only ModifyPassword calls are counted, so any other recorded call does not affect the
        // result.
        QCOMPARE(calls.size(), sent ? 1 : 0);
        if (sent) {
            // Only the old and new passwords are sent; the confirmation is not.
            QCOMPARE(calls[0].arguments, QStringList({old, fresh}));
        }
    }

    void answersOfTheController()
    {
        Page page;
        page.Type("Old@2024", "New@2024", "New@2024");
        QTest::mouseClick(page.Child<QPushButton>("button_password_modify"), Qt::LeftButton);
        // A refusal keeps what was typed, so that it can be corrected.
        page.context.NotifyModifyPasswordResult(false, QStringLiteral("原密码错误"));
        // QTRY_ polls until the value matches or the timeout passes, so the result may be handled
        // after the notification returns.
        QTRY_COMPARE(page.Child<QLineEdit>("lineEdit_new_password")->text(),
                     QStringLiteral("New@2024"));
        // A success clears all three fields.
        page.context.NotifyModifyPasswordResult(true, QString());
        QTRY_VERIFY(page.Child<QLineEdit>("lineEdit_old_password")->text().isEmpty());
        QVERIFY(page.Child<QLineEdit>("lineEdit_new_password")->text().isEmpty());
        QVERIFY(page.Child<QLineEdit>("lineEdit_confirm_password")->text().isEmpty());

        // Here the session call itself returns -4, and the page shows a failure box at once,
        // without any notification through the context.
        page.server.SetResult("ModifyPassword", -4);
        page.Type("Old@2024", "New@2024", "New@2024");
        QTest::mouseClick(page.Child<QPushButton>("button_password_modify"), Qt::LeftButton);
        QCOMPARE(ui_test::VisibleMessages(), QStringList("修改密码失败!"));
    }

    void fieldsTakeOnlyPasswordCharacters()
    {
        Page page;
        // Spaces and CJK characters are refused. For example, "Old 密码@2024" keeps only "Old@2024",
        // and "a b" becomes "ab".
        page.Type("Old 密码@2024", "a b", "a\tb");
        QCOMPARE(page.Child<QLineEdit>("lineEdit_old_password")->text(),
                 QStringLiteral("Old@2024"));
        QCOMPARE(page.Child<QLineEdit>("lineEdit_new_password")->text(), QStringLiteral("ab"));
        // Password echo mode hides what is typed.
        QCOMPARE(page.Child<QLineEdit>("lineEdit_new_password")->echoMode(), QLineEdit::Password);
    }

    // Changing the new password again checks the confirmation typed before.
    void confirmationFollowsTheNewPassword()
    {
        Page page;
        page.Type("Old@2024", "New@2024", "New@2024");
        QCOMPARE(page.Tip("confirm"), QString());
        auto *fresh = page.Child<QLineEdit>("lineEdit_new_password");
        // Appending "x" makes the new password "New@2024x". Leaving the field then rechecks the
        // confirmation, which still holds "New@2024", so a mismatch tip appears.
        fresh->setFocus();
        TypeKeys(fresh, "x");
        page.Child<QPushButton>("button_password_modify")->setFocus();
        QCOMPARE(page.Tip("confirm"), QStringLiteral("与输入的新密码不一致！"));
    }

    void tabs()
    {
        Page page;
        auto *password = page.Child<QPushButton>("button_tab_password");
        auto *system = page.Child<QPushButton>("button_tab_system");
        auto *stack = page.Child<QStackedWidget>("stackedWidget_setting");
        // Each tab button has an _on and an _off image under this resource prefix.
        const QString images = ":/images/style/grey/setting/";
        // The password page is the one shown when the settings page opens.
        QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("page_modify_password"));
        QVERIFY(Shows(password, images + "modify_passwd_on.png"));
        QVERIFY(Shows(system, images + "config_info_off.png"));
        ui_test::Shot(page.page.get(), "settings-password");

        // Switching to the system page swaps both tab icons, so only the current tab shows its _on
        // image.
        QTest::mouseClick(system, Qt::LeftButton);
        QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("page_system_config"));
        QVERIFY(Shows(password, images + "modify_passwd_off.png"));
        QVERIFY(Shows(system, images + "config_info_on.png"));
        // In this setup the device code label shows "test-device".
        QCOMPARE(page.Child<QLabel>("label_device_code")->text(), QStringLiteral("test-device"));
        ui_test::Shot(page.page.get(), "settings-system");

        QTest::mouseClick(password, Qt::LeftButton);
        QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("page_modify_password"));
    }

    void tipSwitchIsStored()
    {
        Page page;
        auto *tip = page.Child<QCheckBox>("checkBox_tip");
        // With a new data folder, the tip switch starts unchecked.
        QVERIFY(!tip->isChecked());
        // The checkbox sits on the system page, so that page is brought up first.
        QTest::mouseClick(page.Child<QPushButton>("button_tab_system"), Qt::LeftButton);
        // Clicking 8 px from the left, at half height, lands on the indicator rather than on the
        // empty width of a wide checkbox.
        QTest::mouseClick(tip, Qt::LeftButton, {}, QPoint(8, tip->height() / 2));
        QVERIFY(page.config.IsTipEnabled());
        // The change is written out immediately, not only kept in memory.
        QVERIFY(page.Stored().IsTipEnabled());
        // The page opens with what was stored.
        HXSettingWidget again(page.context, &page.server, page.config);
        QVERIFY(again.findChild<QCheckBox *>("checkBox_tip")->isChecked());
        // Clicking the first page's box again turns the tip off and stores that too.
        QTest::mouseClick(tip, Qt::LeftButton, {}, QPoint(8, tip->height() / 2));
        QVERIFY(!page.Stored().IsTipEnabled());
    }

    // A new level is stored and applies to the next record of both categories.
    void logLevelIsStoredAndApplied()
    {
        hx_test::TempHome home;
        // Logging starts at level 1, and the page opens with index 1 selected.
        HXLogging::Setup(1);
        Page page;
        auto *level = page.Child<QComboBox>("comboBox_log_level");
        QCOMPARE(level->currentIndex(), 1);
        // Index 3 is the error level.
        QCOMPARE(level->itemText(3), QStringLiteral("错误"));

        // setCurrentIndex emits the change signal as a user choice would, so index 3 is stored as
        // 3 and applied.
        level->setCurrentIndex(3);
        // The warning is below the error level and must not reach the file, while the error must.
        HXLOG_WARN("below the level");
        HXLOG_ERROR("at the level");
        QCOMPARE(page.Stored().GetLogLevel(), 3u);
        // The "sdk" category follows the chosen level as well.
        QCOMPARE(log4cpp::Category::getInstance("sdk").getPriority(),
                 static_cast<log4cpp::Priority::Value>(log4cpp::Priority::ERROR));

        // Index 0 lets debug records through, which the "debug now" check below relies on.
        level->setCurrentIndex(0);
        HXLOG_DEBUG("debug now");
        QCOMPARE(page.Stored().GetLogLevel(), 0u);
        HXLogging::Shutdown();
        // log4cpp categories are process-wide singletons, so the "sdk" priority is reset to keep
        // this level from reaching later tests.
        log4cpp::Category::getInstance("sdk").setPriority(log4cpp::Priority::NOTSET);

        QFile log(HXLogging::LogFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QVERIFY(!text.contains("below the level"));
        QVERIFY(text.contains("at the level"));
        QVERIFY(text.contains("debug now"));
    }
};

QTEST_MAIN(HXSettingWidgetTest)
#include "hxsettingwidget_test.moc"
