// The user popup: the profile's fields, with the telephone number masked.
#include <QLabel>
#include <QtTest>

#include "main/hxuserdetailwidget.h"
#include "main/hxuserportraitwidget.h"
#include "window_testbed.h"

class HXUserDetailWidgetTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before all tests.
    void initTestCase() { ui_test::ApplyClientLook(); }

    // The first 3 characters, "****" and the 4 from position 7; shorter
    // numbers show what they have and are never read past their end.
    void phoneMask_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("masked");
        // 11 digits: "138", then "****", then the characters at indices 7 to 10, "5678".
        QTest::newRow("11 digits") << "13812345678"
                                   << "138****5678";
        // Only indices 7 to 10 are kept, so the twelfth character, "9", is dropped.
        QTest::newRow("12 characters") << "138123456789"
                                       << "138****5678";
        // The country code counts as characters: indices 0 to 2 give "+86", and indices 7 to 10
        // give "2345".
        QTest::newRow("with country code") << "+8613812345678"
                                           << "+86****2345";
        // Only indices 7 to 9 exist, giving "567".
        QTest::newRow("10 digits") << "1381234567"
                                   << "138****567";
        QTest::newRow("8 digits") << "13812345"
                                  << "138****5";
        QTest::newRow("7 digits") << "1381234"
                                  << "138****";
        // Nothing exists from index 7 on, so only "138" and the mask remain, and "123" is hidden.
        QTest::newRow("6 digits") << "138123"
                                  << "138****";
        QTest::newRow("2 digits") << "13"
                                  << "13****";
        // An empty number still shows the mask.
        QTest::newRow("empty") << ""
                               << "****";
        // Counting is by QString characters, so each Chinese character is one: indices 7 to 10 are
        // "六七八九".
        QTest::newRow("not ASCII") << "电话一二三四五六七八九"
                                   << "电话一****六七八九";
    }

    // Checks HXMaskPhone directly and then the label a shown popup fills from the context.
    void phoneMask()
    {
        QFETCH(QString, phone);
        QFETCH(QString, masked);
        QCOMPARE(HXMaskPhone(phone), masked);

        UserInfo user;
        // The profile holds the number as a std::string, converted here as UTF-8.
        user.telphone = phone.toStdString();
        HXContext context;
        context.SetUserInfo(user);
        HXUserDetailWidget popup(context);
        popup.show();
        QCOMPARE(popup.findChild<QLabel *>("label_phone")->text(), masked);
    }

    void fieldsOfTheProfile()
    {
        UserInfo user;
        user.user = "demo";
        user.telphone = "13800000001";
        user.email = "demo@example.com";
        user.orginazation = "示例公司";
        user.department = "研发部";
        user.lastlogintime = "2024-03-01 09:00:00";
        user.lastosverion = "Debian 12";
        user.passwordexpiretime = "2026-06-30";
        user.expiretime = "2026-12-31";
        HXContext context;
        context.SetUserInfo(user);
        HXUserDetailWidget popup(context);
        popup.show();
        // The names are in the same order as the expected texts below.
        const QStringList labels = {
            "label_user_name",    "label_phone",           "label_email",
            "label_organisation", "label_department",      "label_last_login",
            "label_last_os",      "label_password_expire", "label_account_expire"};
        QStringList shown;
        for (const QString &name : labels) {
            shown << popup.findChild<QLabel *>(name)->text();
        }
        QCOMPARE(shown,
                 QStringList({"demo", "138****0001", "demo@example.com", "示例公司", "研发部",
                              "2024-03-01 09:00:00", "Debian 12", "2026-06-30", "2026-12-31"}));
        // Filled again each time it opens.
        popup.hide();
        user.department = "运维部";
        // The context changes while the popup is hidden; the label must follow the next time it is
        // shown.
        context.SetUserInfo(user);
        popup.show();
        QCOMPARE(popup.findChild<QLabel *>("label_department")->text(), QStringLiteral("运维部"));
        ui_test::Shot(&popup, "user-popup");
    }
};

QTEST_MAIN(HXUserDetailWidgetTest)
#include "hxuserdetailwidget_test.moc"
