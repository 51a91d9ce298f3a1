/*
 * Checks the client's compiled-in images against three sources: the references in its code, forms
 * and style sheets, the image catalogue, and fixed sizes. The scanner and expansion tests feed
 * small texts to FindImageReferences and ExpandImageReference. everyImageTheClientNamesExists
 * chains ScanClientSources, ExpandImageReference and ResolveProblem over the real source folder
 * named by HX_CLIENT_SOURCE_DIR. catalogueMatchesTheResources compares the catalogue's rows with
 * the files found under kImageRoot in both directions. Every test gathers all problems into one
 * failure message instead of stopping at the first.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include "image_references.h"

namespace {

// Every image lies below this prefix. CompiledImages cuts it off, and catalogue rows and fixed
// sizes are written below it, so paths are built by plain concatenation, which needs the trailing
// slash.
const QString kImageRoot = QStringLiteral(":/images/style/grey/");

QString CataloguePath()
{
    // HX_CLIENT_SOURCE_DIR is a string macro joined to the literal at compile time, so the
    // catalogue is read from the source tree at run time, not from the resources.
    return QStringLiteral(HX_CLIENT_SOURCE_DIR "/resources/images/README.md");
}

// Rows of the image catalogue: resource path (below the image root) and size.
QVector<QPair<QString, QSize>> ReadCatalogue()
{
    // Matches a Markdown table row whose first cell is a back-quoted path and whose second is
    // WIDTHxHEIGHT. For example "| `login_step_on.png` | 24x24 |" gives ("login_step_on.png",
    // 24x24). Header and separator rows have no back quotes, so they never match. MultilineOption
    // lets ^ match at the start of each line.
    static const QRegularExpression row(
        QStringLiteral(R"(^\|\s*`([^`]+)`\s*\|\s*(\d+)x(\d+)\s*\|)"),
        QRegularExpression::MultilineOption);
    QFile file(CataloguePath());
    if (!file.open(QIODevice::ReadOnly)) {
        // A missing catalogue gives no rows, which the caller reports together with the path.
        return {};
    }
    const QString text = QString::fromUtf8(file.readAll());
    QVector<QPair<QString, QSize>> rows;
    QRegularExpressionMatchIterator it = row.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        rows.push_back(
            {match.captured(1), QSize(match.captured(2).toInt(), match.captured(3).toInt())});
    }
    return rows;
}

QStringList CompiledImages()
{
    QStringList paths;
    // Walks the whole resource tree, files only. next() gives a full path such as
    // ":/images/style/grey/login/check_on.png", and mid() leaves "login/check_on.png".
    QDirIterator it(kImageRoot, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        paths << it.next().mid(kImageRoot.size());
    }
    // Sorting gives the problem lists a stable order from run to run.
    paths.sort();
    return paths;
}

QString SizeText(const QSize &size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// Why a resource path does not resolve to a usable image or folder; empty when it does.
QString ResolveProblem(const QString &path)
{
    // A trailing slash marks a folder reference, as passed to SetImageFolder. Only the folder's
    // existence is checked, not its contents.
    if (path.endsWith(QLatin1Char('/'))) {
        return QDir(path).exists() ? QString() : QStringLiteral("no such image folder");
    }
    // Existence is checked apart from decoding, so the message tells a missing file from one that
    // does not load.
    if (!QFile::exists(path)) {
        return QStringLiteral("not in the resources");
    }
    return QImage(path).isNull() ? QStringLiteral("does not load as an image") : QString();
}

} // namespace

class ImagesTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the input text, whether it is read as C++ (true) or as a form or style sheet
    // (false), and the paths expected, in order.
    void scannerFindsImageReferences_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cpp");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("pixmap literal")
            << R"(label->setPixmap(QPixmap(":/images/style/grey/a.png"));)" << true
            << QStringList{":/images/style/grey/a.png"};
        QTest::newRow("style sheet in a literal, found once")
            << R"(b->setStyleSheet("border-image: url(:/images/style/grey/b.png);");)" << true
            << QStringList{":/images/style/grey/b.png"};
        QTest::newRow("url-like code is not a reference")
            << "QUrl url(link);\nconst QUrl url(text, QUrl::StrictMode);" << true << QStringList();
        QTest::newRow("comments are skipped")
            << "// \":/images/style/grey/c.png\"\n/* url(x.png) */ int a;" << true << QStringList();
        QTest::newRow("template in a url")
            << R"(setStyleSheet(QString("border-image: url(%1net_state_%2.png);").arg(f).arg(4));)"
            << true << QStringList{"%1net_state_%2.png"};
        QTest::newRow("quote in a character literal")
            << "QChar q('\"'); f(\":/images/style/grey/d.png\");" << true
            << QStringList{":/images/style/grey/d.png"};
        QTest::newRow("escaped quotes inside a literal")
            << "f(\"say \\\"hi\\\" :/images/style/grey/e.png\");" << true
            << QStringList{":/images/style/grey/e.png"};
        QTest::newRow("adjacent literals are joined")
            << "f(\"url(:/images/style/grey/\"\n  \"login/f.png)\");" << true
            << QStringList{":/images/style/grey/login/f.png"};
        QTest::newRow("raw string") << "f(R\"css(image: url(:/images/style/grey/r.png);)css\");"
                                    << true << QStringList{":/images/style/grey/r.png"};
        QTest::newRow("folder given on its own")
            << R"(label->SetImageFolder(":/images/style/grey/main_window/");)" << true
            << QStringList{":/images/style/grey/main_window/"};
        QTest::newRow("quoted url in a style sheet")
            << R"(QCheckBox::indicator { image: url(":/images/style/grey/g.png"); })" << false
            << QStringList{":/images/style/grey/g.png"};
        QTest::newRow("icon in a form")
            << "<iconset><normaloff>:/images/style/grey/h.png</normaloff></iconset>" << false
            << QStringList{":/images/style/grey/h.png"};
        QTest::newRow("quoted url in a form's style sheet")
            << "<string>border-image: url(&quot;:/images/style/grey/q.png&quot;);</string>" << false
            << QStringList{":/images/style/grey/q.png"};
        // A url() under ":/qss/" is not an image, so the scanner must report nothing.
        QTest::newRow("other urls in a style sheet")
            << "QWidget { background: url(:/qss/style/none); }" << false << QStringList();
    }

    void scannerFindsImageReferences()
    {
        QFETCH(QString, text);
        QFETCH(bool, cpp);
        QFETCH(QStringList, expected);
        QStringList found;
        for (const ImageReference &reference : FindImageReferences(text, cpp)) {
            found << reference.path;
        }
        // The lists are compared in order and with duplicates, so a style sheet inside a literal
        // that gave its url twice would fail.
        QCOMPARE(found, expected);
    }

    void referencesKeepTheirLine()
    {
        const QVector<ImageReference> found = FindImageReferences(
            QStringLiteral("int a;\n\nf(\":/images/style/grey/x.png\");"), true);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().origin, QStringLiteral(":3"));
    }

    void templatesExpandToTheNamesTheClientFillsIn_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("plain path") << ":/images/style/grey/login/check_on.png"
                                    << QStringList{":/images/style/grey/login/check_on.png"};
        // The net_state template stands for exactly the two states the status icon uses, 0 and 4,
        // under the main_window folder.
        QTest::newRow("reachability label")
            << "%1net_state_%2.png"
            << QStringList{":/images/style/grey/main_window/net_state_0.png",
                           ":/images/style/grey/main_window/net_state_4.png"};
        QTest::newRow("unknown template")
            << ":/images/style/grey/setting/%1_on.png" << QStringList();
    }

    void templatesExpandToTheNamesTheClientFillsIn()
    {
        QFETCH(QString, reference);
        QFETCH(QStringList, expected);
        QString error;
        QCOMPARE(ExpandImageReference(reference, &error), expected);
        // An error must be set exactly when the expansion is empty. A plain path therefore leaves
        // error empty, and an unknown template fills it.
        QCOMPARE(error.isEmpty(), !expected.isEmpty());
    }

    // The templates the windows build paths from resolve for every name filled in.
    void templatesResolveInTheResources_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::newRow("resource icons") << ":/images/style/grey/icon/%1.png";
        QTest::newRow("reachability label") << "%1net_state_%2.png";
    }

    void templatesResolveInTheResources()
    {
        QFETCH(QString, reference);
        QString error;
        const QStringList paths = ExpandImageReference(reference, &error);
        // An error here means the template is not known to ExpandImageReference, so its paths
        // would not be tried.
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (const QString &path : paths) {
            // ResolveProblem runs a second time only to build the failure text.
            QVERIFY2(ResolveProblem(path).isEmpty(), qPrintable(path + ResolveProblem(path)));
        }
    }

    // Every image that the client's code, forms and style sheets name resolves.
    void everyImageTheClientNamesExists()
    {
        const QVector<ImageReference> references =
            ScanClientSources(QStringLiteral(HX_CLIENT_SOURCE_DIR));
        // Guards against a vacuous pass, for example when the source folder is wrong and nothing
        // is scanned.
        QVERIFY2(!references.isEmpty(), "the scan of the client's sources found no image");
        QStringList problems;
        for (const ImageReference &reference : references) {
            QString error;
            const QStringList paths = ExpandImageReference(reference.path, &error);
            // An unknown template is recorded and the loop goes on. Its expansion is empty, so
            // nothing more is tried for it.
            if (!error.isEmpty()) {
                problems << reference.origin + QStringLiteral(": ") + error;
            }
            for (const QString &path : paths) {
                const QString problem = ResolveProblem(path);
                if (!problem.isEmpty()) {
                    problems << QStringLiteral("%1: %2 %3").arg(reference.origin, path, problem);
                }
            }
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // The catalogue lists exactly the compiled-in images, each at its real size.
    void catalogueMatchesTheResources()
    {
        const QVector<QPair<QString, QSize>> rows = ReadCatalogue();
        QVERIFY2(!rows.isEmpty(), qPrintable(CataloguePath()));
        QStringList problems;
        QStringList listed;
        for (const auto &row : rows) {
            // The image is loaded before the duplicate check, but a duplicate reports only "listed
            // twice".
            const QImage image(kImageRoot + row.first);
            if (listed.contains(row.first)) {
                problems << row.first + QStringLiteral(": listed twice");
            } else if (image.isNull()) {
                problems << row.first + QStringLiteral(": not a loadable compiled-in image");
            } else if (image.size() != row.second) {
                problems << QStringLiteral("%1: listed as %2, drawn as %3")
                                .arg(row.first, SizeText(row.second), SizeText(image.size()));
            }
            // Each row is added even when it is faulty, so a third copy of a row is reported
            // again.
            listed << row.first;
        }
        // This is the other direction: a compiled-in file that no row names fails even when it
        // loads.
        for (const QString &image : CompiledImages()) {
            if (!listed.contains(image)) {
                problems << image + QStringLiteral(": compiled in but not in the catalogue");
            }
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    void imagesHaveTheirFixedSizes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        const QVector<QPair<const char *, QSize>> fixed = {
            {"main_window/btn_open.png", QSize(23, 13)},
            {"main_window/btn_close.png", QSize(23, 13)},
            {"main_window/data_center.png", QSize(17, 17)},
            {"data_center/all_connected.png", QSize(17, 17)},
            {"data_center/partially_connected.png", QSize(17, 17)},
            {"data_center/no_connected.png", QSize(17, 17)},
            {"main_window/net_state_0.png", QSize(15, 12)},
            {"main_window/net_state_4.png", QSize(15, 12)},
            {"main_window/select_bg.png", QSize(158, 72)},
            {"main_window/close_icon.png", QSize(18, 18)},
            {"main_window/title_bg.png", QSize(1000, 72)},
            {"login_step_on.png", QSize(24, 24)},
            {"login_step_off.png", QSize(24, 24)},
            {"login_task_ico.png", QSize(64, 64)},
            {"user_info/user.png", QSize(48, 48)},
            {"home/apply.png", QSize(44, 44)},
            {"token/downloadtoken.jpg", QSize(406, 250)},
            {"token/google_downloadtoken.jpg", QSize(406, 250)},
        };
        for (const auto &image : fixed) {
            // The path below the root serves as the row's tag, and the root is prefixed for
            // loading.
            QTest::newRow(image.first) << kImageRoot + QLatin1String(image.first) << image.second;
        }
        // Resource buttons show every icon at 44x44.
        QDirIterator icons(kImageRoot + QStringLiteral("icon"), QDir::Files);
        while (icons.hasNext()) {
            const QString path = icons.next();
            QTest::newRow(qPrintable(path)) << path << QSize(44, 44);
        }
    }

    void imagesHaveTheirFixedSizes()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        const QImage image(path);
        // Checking for null first makes a missing file report its path instead of a mismatch
        // against a 0x0 size.
        QVERIFY2(!image.isNull(), qPrintable(path));
        QCOMPARE(image.size(), size);
    }

    // Each file is encoded as its name says: the token dialog's pictures are real JPEGs.
    void imagesAreEncodedAsTheirNamesSay()
    {
        QStringList problems;
        for (const QString &image : CompiledImages()) {
            // The format comes from reading the file, so a PNG named .jpg shows up as "png".
            const QByteArray format = QImageReader(kImageRoot + image).format();
            // Any name not ending in ".jpg" must be PNG, so a .jpeg or .gif file is reported too.
            const QByteArray expected = image.endsWith(QStringLiteral(".jpg")) ? "jpeg" : "png";
            if (format != expected) {
                problems << QStringLiteral("%1: encoded as \"%2\"")
                                .arg(image, QString::fromLatin1(format));
            }
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(ImagesTest)
#include "images_test.moc"
