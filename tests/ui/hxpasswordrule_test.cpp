// The one password rule of the client: exactly the listed characters.
#include <QLineEdit>
#include <QtTest>

#include "core/hxpasswordrule.h"

// Data-driven checks of HXIsPasswordText, plus the validator on a real line edit.
class HXPasswordRuleTest : public QObject {
    Q_OBJECT

private slots:
    void rule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("letters and digits") << "Demo2024" << true;
        // All the listed punctuation at once must pass.
        QTest::newRow("every listed sign") << "`~!@#$%^&*()_-+=<>,./" << true;
        QTest::newRow("hyphen") << "a-b" << true;
        QTest::newRow("slash") << "a/b" << true;
        QTest::newRow("hyphen alone") << "-" << true;
        // Empty text is refused even though it holds no forbidden character.
        QTest::newRow("empty") << "" << false;
        QTest::newRow("semicolon") << "a;b" << false;
        QTest::newRow("space") << "a b" << false;
        // What the reversed range "_-+" would let through.
        QTest::newRow("question mark") << "a?b" << false;
        QTest::newRow("colon") << "a:b" << false;
        QTest::newRow("brackets") << "a[b]" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        QTest::newRow("quote") << "a'b" << false;
        QTest::newRow("non-ASCII letter") << "密码" << false;
        QTest::newRow("tab") << "a\tb" << false;
    }

    void rule()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        // The rule must give exactly the expected answer, in both directions.
        QCOMPARE(HXIsPasswordText(text), accepted);
    }

    void editTakesOnlyListedCharacters()
    {
        QLineEdit edit;
        edit.setValidator(HXNewPasswordValidator(&edit));
        QTest::keyClicks(&edit, "Ab1; -/?x");
        // The validator drops each refused keystroke on its own and keeps the rest in order: from
        // "Ab1; -/?x" the ';', the space and the '?' go, leaving "Ab1-/x".
        QCOMPARE(edit.text(), QStringLiteral("Ab1-/x"));
    }
};

QTEST_MAIN(HXPasswordRuleTest)
#include "hxpasswordrule_test.moc"
