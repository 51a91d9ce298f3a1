/*
 * Exercises HXLogoStore, which takes a command, a file name and Base64 content, writes the decoded
 * image under the data folder, and loads login and system logos back. On loading it prefers a copy
 * under the program folder. init() gives each test a fresh temporary root, with the program folder
 * at bin and the data folder at data, so no stored file carries over between tests. The tables pin
 * which command selects which fixed file name and which names and contents are refused without
 * touching the disk. A further table pins when ShowsSomething treats an image as worth showing.
 */
#include "core/hxlogostore.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Builds a square PNG of one colour as raw bytes. Callers Base64-encode it for Store, or write it
// raw to stand as a file placed in the program folder.
QByteArray Png(const QColor &color, int side)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Creates the parent folders, then overwrites the file. A failing QVERIFY here returns only from
// this helper, though the failure is still recorded for the test.
void WriteFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

} // namespace

class HXLogoStoreTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test slot. Resetting the scoped pointers deletes the previous temporary
    // folder and store before new ones are made.
    void init()
    {
        root_.reset(new QTemporaryDir);
        QVERIFY(root_->isValid());
        store_.reset(new HXLogoStore(ProgramFolder(), root_->path() + "/data"));
    }

    // The rows show that the stored name follows the command, not the given file name. Only the
    // exact command "loginlogo" gives login_logo.png, while "syslogo" and "LoginLogo" both give
    // sys_logo.png.
    void commandNamesTheLogo_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("target");

        QTest::newRow("login logo under its own name") << "loginlogo"
                                                       << "login_logo.png"
                                                       << "login_logo.png";
        QTest::newRow("login logo under another name") << "loginlogo"
                                                       << "brand.png"
                                                       << "login_logo.png";
        QTest::newRow("system logo") << "syslogo"
                                     << "sys_logo.png"
                                     << "sys_logo.png";
        QTest::newRow("letter case matters") << "LoginLogo"
                                             << "brand.png"
                                             << "sys_logo.png";
    }

    void commandNamesTheLogo()
    {
        QFETCH(QString, command);
        QFETCH(QString, fileName);
        QFETCH(QString, target);

        QVERIFY(store_->Store(command, fileName, Png(Qt::red, 8).toBase64()));
        // The stored folder must hold exactly one file, under the target name, whatever name was
        // passed in.
        QCOMPARE(QDir(store_->StoredFolder()).entryList(QDir::Files), QStringList{target});
        const QImage logo =
            target == "login_logo.png" ? store_->LoadLoginLogo() : store_->LoadSystemLogo();
        QCOMPARE(logo.size(), QSize(8, 8));
        QCOMPARE(logo.pixelColor(0, 0), QColor(Qt::red));

        // A later logo replaces the earlier one.
        QVERIFY(store_->Store(command, fileName, Png(Qt::blue, 4).toBase64()));
        // The second Store with the same command overwrites the first, so the blue 4×4 logo is
        // what loads.
        const QImage later =
            target == "login_logo.png" ? store_->LoadLoginLogo() : store_->LoadSystemLogo();
        QCOMPARE(later.pixelColor(0, 0), QColor(Qt::blue));
    }

    // Rows cover names that leave or enter a folder, absolute and dot names, an empty name, a
    // backslash, and content that is not Base64 or is empty; every one must be refused.
    void unacceptableLogoWritesNothing_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content");

        const QByteArray png = Png(Qt::green, 2).toBase64();
        QTest::newRow("parent folder") << "../login_logo.png" << png;
        QTest::newRow("sub folder") << "icons/x.png" << png;
        QTest::newRow("absolute") << "/tmp/x.png" << png;
        QTest::newRow("dot dot") << ".." << png;
        QTest::newRow("dot") << "." << png;
        QTest::newRow("empty name") << "" << png;
        QTest::newRow("backslash") << "..\\x.png" << png;
        QTest::newRow("not Base64") << "login_logo.png" << QByteArray("iVBOR*not base64*");
        QTest::newRow("empty content") << "login_logo.png" << QByteArray();
    }

    void unacceptableLogoWritesNothing()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);

        // A valid logo is stored first so the test can show that a refused Store neither adds,
        // removes nor replaces a file, and the red logo still loads.
        QVERIFY(store_->Store("loginlogo", "login_logo.png", Png(Qt::red, 8).toBase64()));
        // Snapshot of every file under the root, hidden ones included, so a stray write anywhere
        // in the tree would show.
        const QStringList before = AllFiles();

        QVERIFY(!store_->Store("loginlogo", fileName, content));
        QCOMPARE(AllFiles(), before);
        QCOMPARE(store_->LoadLoginLogo().pixelColor(0, 0), QColor(Qt::red));
    }

    // A login logo placed under bin/extra/icon wins over the stored red one. The system logo has
    // no such copy, so it still loads from the stored file.
    void shippedLogoWinsOverAStoredOne()
    {
        QVERIFY(store_->Store("loginlogo", "a.png", Png(Qt::red, 8).toBase64()));
        QVERIFY(store_->Store("syslogo", "b.png", Png(Qt::red, 8).toBase64()));
        WriteFile(ProgramFolder() + "/extra/icon/login_logo.png", Png(Qt::yellow, 16));

        QCOMPARE(store_->LoadLoginLogo().pixelColor(0, 0), QColor(Qt::yellow));
        QCOMPARE(store_->LoadSystemLogo().pixelColor(0, 0), QColor(Qt::red));
    }

    void missingOrBrokenLogoIsEmpty()
    {
        QVERIFY(store_->LoadLoginLogo().isNull());
        QVERIFY(store_->LoadSystemLogo().isNull());
        WriteFile(store_->StoredFolder() + "sys_logo.png", "not an image");
        QVERIFY(store_->LoadSystemLogo().isNull());
    }

    // A null image, a blank white square, a fully transparent image and a 1×1 image all count as
    // showing nothing, even though the 1×1 one is red. One coloured pixel on white is enough to
    // show.
    void onlyALogoWithSomethingOnItIsShown_data()
    {
        QTest::addColumn<QImage>("logo");
        QTest::addColumn<bool>("shows");
        QImage white(16, 16, QImage::Format_RGB32);
        white.fill(Qt::white);
        QImage clear(16, 16, QImage::Format_ARGB32);
        clear.fill(Qt::transparent);
        QImage mark = white;
        mark.setPixelColor(15, 15, QColor(61, 153, 255));
        QImage onePixel(1, 1, QImage::Format_RGB32);
        onePixel.fill(Qt::red);
        QTest::newRow("none") << QImage() << false;
        QTest::newRow("blank white square") << white << false;
        QTest::newRow("fully transparent") << clear << false;
        QTest::newRow("a single pixel") << onePixel << false;
        QTest::newRow("one mark on white") << mark << true;
        // The mark is in the very last pixel, (15,15), and the image is converted to a palette
        // format, so the check must cover every pixel and handle indexed colours.
        QTest::newRow("mark in the last pixel only, indexed")
            << mark.convertToFormat(QImage::Format_Indexed8) << true;
    }

    void onlyALogoWithSomethingOnItIsShown()
    {
        QFETCH(QImage, logo);
        QFETCH(bool, shows);
        QCOMPARE(HXLogoStore::ShowsSomething(logo), shows);
    }

    // HX_DEMO_SCENARIO names a JSON file whose "pushes" object holds a loginlogo and a syslogo
    // entry. Each entry's filename and data go through Store as a pushed command would, and both
    // loaded logos must then show something.
    void demonstrationLogosAreShown()
    {
        QFile file(QStringLiteral(HX_DEMO_SCENARIO));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject pushes =
            QJsonDocument::fromJson(file.readAll()).object().value("pushes").toObject();
        for (const char *command : {"loginlogo", "syslogo"}) {
            const QJsonObject logo = pushes.value(command).toObject();
            QVERIFY2(store_->Store(command, logo.value("filename").toString(),
                                   logo.value("data").toString().toLatin1()),
                     command);
        }
        QVERIFY(HXLogoStore::ShowsSomething(store_->LoadLoginLogo()));
        QVERIFY(HXLogoStore::ShowsSomething(store_->LoadSystemLogo()));
    }

private:
    QString ProgramFolder() const { return root_->path() + "/bin"; }

    // Walks the whole root recursively and sorts the paths, so two snapshots compare equal
    // whatever order the iterator yields.
    QStringList AllFiles() const
    {
        QStringList files;
        QDirIterator it(root_->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            files << it.next();
        }
        files.sort();
        return files;
    }

    // Members are destroyed in reverse order, so the store goes before the temporary folder it
    // points into.
    QScopedPointer<QTemporaryDir> root_;
    QScopedPointer<HXLogoStore> store_;
};

QTEST_GUILESS_MAIN(HXLogoStoreTest)
#include "hxlogostore_test.moc"
