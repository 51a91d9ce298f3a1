/*
 * Checks the client's compiled-in style sheet, language bundles and font. While a message box is
 * polished under the style sheet, a temporary message handler collects warnings about the style
 * sheet. The url() image check, the bundle registration and the font check each stand on their
 * own.
 */
#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QRegularExpression>
#include <QResource>
#include <QSettings>
#include <QtTest>

#include "login/hxmessageboxwidget.h"

namespace {

// This list is filled only by CollectWarnings, and only while it is installed as the handler.
QStringList g_warnings;

void CollectWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Keeps warnings and worse whose text mentions "stylesheet" in any case. Debug and info lines
    // are dropped.
    if (type != QtDebugMsg && type != QtInfoMsg &&
        message.contains(QStringLiteral("stylesheet"), Qt::CaseInsensitive)) {
        g_warnings << message;
    }
}

QString ReadResource(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // An unreadable resource gives an empty string, so the theme checks that follow fail.
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

} // namespace

class ResourcesTest : public QObject {
    Q_OBJECT

private slots:
    void styleSheetCarriesTheThemeAndParses()
    {
        const QString css = ReadResource(QStringLiteral(":/qss/style/grey.css"));
        QVERIFY(css.contains(QStringLiteral("rgb(243, 248, 254)")));
        QVERIFY(css.contains(QStringLiteral("#3D99FF")));

        g_warnings.clear();
        // The previous handler is put back before the assertions, so later output is handled as
        // usual.
        const QtMessageHandler previous = qInstallMessageHandler(CollectWarnings);
        qApp->setStyleSheet(css);
        {
            // Style sheets are parsed when a widget is polished.
            HXMessageBoxWidget box(QStringLiteral("样式"), true);
            box.show();
            QApplication::processEvents();
        }
        // Resetting the sheet keeps the grey theme away from the tests that follow.
        qApp->setStyleSheet(QString());
        qInstallMessageHandler(previous);
        QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
    }

    void everyImageTheStyleSheetNamesExists()
    {
        const QString css = ReadResource(QStringLiteral(":/qss/style/grey.css"));
        QRegularExpressionMatchIterator urls =
            QRegularExpression(QStringLiteral(R"(url\((:[^)]+)\))")).globalMatch(css);
        int count = 0;
        while (urls.hasNext()) {
            const QString path = urls.next().captured(1);
            QVERIFY2(!QImage(path).isNull(), qPrintable(path));
            ++count;
        }
        // Guards against a vacuous pass when the pattern finds no url at all.
        QVERIFY(count > 0);
        QVERIFY(!QImage(QStringLiteral(":/images/style/grey/login_task_ico.png")).isNull());
    }

    void languageBundlesRegisterUnderTheRoot_data()
    {
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<QString>("code");
        QTest::newRow("zh") << ":/translator/hx_client_sdp_zh.rcc"
                            << "zh_CN";
        QTest::newRow("en") << ":/translator/hx_client_sdp_en.rcc"
                            << "en_US";
    }

    void languageBundlesRegisterUnderTheRoot()
    {
        QFETCH(QString, bundle);
        QFETCH(QString, code);
        // Registering the bundle mounts its files under the root, so ":/language/language.ini" is
        // read from it. Unregistering lets the next row read its own bundle's file.
        QVERIFY(QResource::registerResource(bundle));
        QSettings language(QStringLiteral(":/language/language.ini"), QSettings::IniFormat);
        QCOMPARE(language.value(QStringLiteral("language/code")).toString(), code);
        QVERIFY(QResource::unregisterResource(bundle));
    }

    void applicationFontRegistersOneChineseFamily()
    {
        const QString path = QStringLiteral(HX_FONT_FILE);
        QVERIFY2(QFile::exists(path), qPrintable(path));
        const int id = QFontDatabase::addApplicationFont(path);
        // A negative id means the font file could not be added.
        QVERIFY(id >= 0);
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        QCOMPARE(families, QStringList(QStringLiteral("Noto Sans CJK SC")));
        QVERIFY(QFontMetrics(QFont(families.first())).inFont(QChar(0x7a0b))); // 程
    }
};

QTEST_MAIN(ResourcesTest)
#include "resources_test.moc"
