// The QR picture routine: sizes, and pictures a phone can read back.
#include <QPainter>
#include <QtTest>

#include "login/hxqrcodeimage.h"
#include "window_testbed.h"

namespace {

// Pads the picture with 20 white pixels on every side, the blank margin decoders look for; a
// 145-pixel picture becomes 185 by 185.
QImage WithQuietZone(const QImage &image)
{
    QImage framed(image.width() + 40, image.height() + 40, QImage::Format_RGB32);
    framed.fill(Qt::white);
    QPainter painter(&framed);
    painter.drawImage(20, 20, image);
    return framed;
}

} // namespace

class HXQrCodeImageTest : public QObject {
    Q_OBJECT

private slots:
    // Every row's expected size is the largest s with (modules + 2) × s ≤ side. For example 25
    // modules give 101 / 27 = 3, 33 give 101 / 35 = 2, and 100 give 0 because 102 > 101. Zero
    // modules give 0 as well.
    void moduleSizeToFit_data()
    {
        QTest::addColumn<int>("modules");
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("moduleSize");
        QTest::newRow("version 2 in 101") << 25 << 101 << 3;
        QTest::newRow("version 3 in 101") << 29 << 101 << 3;
        QTest::newRow("version 4 in 101") << 33 << 101 << 2;
        QTest::newRow("version 10 in 101") << 57 << 101 << 1;
        QTest::newRow("just fits") << 99 << 101 << 1;
        QTest::newRow("too large") << 100 << 101 << 0;
        QTest::newRow("no modules") << 0 << 101 << 0;
        QTest::newRow("no room") << 25 << 0 << 0;
    }

    void moduleSizeToFit()
    {
        QFETCH(int, modules);
        QFETCH(int, side);
        QFETCH(int, moduleSize);
        QCOMPARE(HXQrModuleSizeToFit(modules, side), moduleSize);
    }

    void loginPictureIsFiveBySymbol()
    {
        // 32 characters need version 3 at level Q: 29 modules.
        const QImage image = HXQrCodeImage(QString(32, QLatin1Char('a')), 5);
        // 29 modules at 5 pixels each: 29 × 5 = 145.
        QCOMPARE(image.size(), QSize(145, 145));
        // Empty text or a scale of 0 gives a null image, not an empty picture.
        QVERIFY(HXQrCodeImage(QString(), 5).isNull());
        QVERIFY(HXQrCodeImage(QStringLiteral("x"), 0).isNull());
        // Version 2 at least, even for one character.
        QCOMPARE(HXQrCodeImage(QStringLiteral("x"), 1).size(), QSize(25, 25));
    }

    void picturesDecodeToTheirText_data()
    {
        QTest::addColumn<QString>("text");
        // Chooses between the 101-pixel fitted picture and the fixed five-pixel scale.
        QTest::addColumn<bool>("fit");
        QTest::newRow("login token") << "5f0c8e1a9b7d4c3e2a1f0e9d8c7b6a59" << false;
        QTest::newRow("short key") << "JBSWY3DP" << true;
        QTest::newRow("base32 key") << "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ" << true;
        QTest::newRow("provisioning address")
            << "otpauth://totp/QorvexSDP:demo?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
               "&issuer=QorvexSDP&algorithm=SHA1&digits=6&period=30"
            << true;
        QTest::newRow("case kept") << "AbCdEf-xyz" << true;
    }

    void picturesDecodeToTheirText()
    {
        // Reading the picture back needs an external decoder; without one the row is skipped, not
        // failed.
        if (!ui_test::HasQrDecoder()) {
            QSKIP("zbarimg (zbar-tools) is not installed");
        }
        QFETCH(QString, text);
        QFETCH(bool, fit);
        const QImage image = fit ? HXQrCodeImageToFit(text, 101) : HXQrCodeImage(text, 5);
        QVERIFY(!image.isNull());
        if (fit) {
            QCOMPARE(image.size(), QSize(101, 101));
        }
        // Scaled up without smoothing: what is checked is the symbol, not
        // whether a decoder reads one-pixel modules.
        const QImage readable = fit ? image.scaled(image.size() * 4) : WithQuietZone(image);
        // The decoded text must match exactly, case and punctuation included.
        QCOMPARE(ui_test::DecodeQr(readable), text);
    }

    void aKeyTooLongForThePictureGivesNone()
    {
        // Text too long for 101 pixels gives a null image rather than modules under one pixel.
        QVERIFY(HXQrCodeImageToFit(QString(1000, QLatin1Char('K')), 101).isNull());
    }
};

QTEST_MAIN(HXQrCodeImageTest)
#include "hxqrcodeimage_test.moc"
