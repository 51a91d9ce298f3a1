/*
 * Drives HXIconDownload against a local TestHttpServer to check its retry loop. A 404 or a
 * non-image body leads to another attempt, and a server that never answers uses up every attempt
 * with the configured spacing and emits no signal. A body that never ends is cut at a size limit
 * and counts as a failed attempt, and destroying the object ends a running attempt quickly. Each
 * test builds the download from a URL, an attempt count of 3 and a Timing, calls start(), then
 * blocks in wait(). Results are read through the downloadSuccess signal, image() and the server's
 * request count.
 */
#include "core/hxicondownload.h"
#include "logcapture.h"
#include "peak_memory.h"
#include "test_http_server.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QtTest>
#include <memory>

using hx_test::HttpReply;
using hx_test::TestHttpServer;

// Lets HttpReply travel through QTest data columns and QFETCH in destructionEndsAnAttemptPromptly;
// without it addColumn<HttpReply> does not compile.
Q_DECLARE_METATYPE(HttpReply)

namespace {

// Encodes a 6×3 ARGB image filled with darkCyan as PNG into an in-memory QBuffer. It is returned
// as std::string so it can serve as a reply body, and the first test checks exactly this size and
// colour on the decoded image.
std::string Png()
{
    QImage image(6, 3, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Short enough for a test, in the same proportions as the real ones.
const HXIconDownload::Timing kFast{100, 300, 5};

// Far above the portrait's limit, far below what an unbounded read gathers
// while an attempt waits.
constexpr std::size_t kFloodMemoryBound = 64 * 1024 * 1024;

} // namespace

// QtTest runs each private slot below as a test, in declaration order; QTEST_GUILESS_MAIN supplies
// a core application, so no display is needed.
class HXIconDownloadTest : public QObject {
    Q_OBJECT

private slots:
    // Queued replies are served first and in order, and the default after that: a 404, then a 200
    // whose body is HTML, then the PNG. Only the third of the three allowed attempts yields an
    // image, so the test expects one signal and three requests.
    void failedAttemptIsRetriedUntilAnImageArrives()
    {
        TestHttpServer server;
        server.QueueReply(HttpReply::Status(404, ""));
        server.QueueReply(HttpReply::Status(200, "<html>not an image</html>"));
        server.SetDefaultReply(HttpReply::Status(200, Png()));
        HXIconDownload download(QString::fromStdString(server.Url("/portrait/u1.png")), 3, kFast);
        int received = 0;
        QObject receiver; // in this thread, so the signal arrives queued as in the window
        connect(&download, &HXIconDownload::downloadSuccess, &receiver, [&] { ++received; });

        download.start();
        // QTRY_COMPARE keeps spinning this thread's event loop until the count reaches 1; that
        // loop is what delivers the queued signal to the receiver.
        QTRY_COMPARE(received, 1);
        // wait() returns false if the download has not finished within 5 s, which would fail the
        // test rather than hang it.
        QVERIFY(download.wait(5000));
        QCOMPARE(download.image().size(), QSize(6, 3));
        QCOMPARE(download.image().pixelColor(0, 0), QColor(Qt::darkCyan));
        QCOMPARE(server.RequestCount(), size_t(3));
    }

    // With NeverAnswer, every attempt can only end by its own time-out, so the elapsed time has a
    // lower bound built from the Timing fields.
    void silentServerGetsTheGivenAttemptsApartAndNoSignal()
    {
        TestHttpServer server;
        server.SetDefaultReply(HttpReply::NeverAnswer());
        HXIconDownload download(QString::fromStdString(server.Url("/portrait.png")), 3, kFast);
        int received = 0;
        QObject receiver;
        connect(&download, &HXIconDownload::downloadSuccess, &receiver, [&] { ++received; });

        QElapsedTimer elapsed;
        elapsed.start();
        download.start();
        QVERIFY(download.wait(10000));
        // Three time-outs and two intervals between them.
        QVERIFY2(elapsed.elapsed() >= 3 * kFast.attemptTimeoutMs + 2 * kFast.retryIntervalMs,
                 qPrintable(QString::number(elapsed.elapsed())));
        // Flushes any queued downloadSuccess before the count is checked; without this, a signal
        // still in the queue would go unseen and the zero check would prove nothing.
        QCoreApplication::processEvents();
        QCOMPARE(server.RequestCount(), size_t(3));
        QCOMPARE(received, 0);
        QVERIFY(download.image().isNull());
    }

    // A Timing with a long attempt wait is used so that only a size cut, not the wait, can end the
    // three attempts within a single attempt's time-out.
    void anEndlessAnswerIsCutAtTheLimitAndCountsAsAFailedAttempt()
    {
        TestHttpServer server;
        server.SetDefaultReply(HttpReply::Endless());
        // Attempts that may wait long enough for an unbounded read to grow far.
        const HXIconDownload::Timing timing{100, 5000, 5};
        HXIconDownload download(QString::fromStdString(server.Url("/portrait.png")), 3, timing);
        int received = 0;
        QObject receiver;
        connect(&download, &HXIconDownload::downloadSuccess, &receiver, [&] { ++received; });

        // Capture starts before start(), so every attempt's "larger than" message lands in the
        // records counted below.
        LogCapture log;
        // PeakMemory takes its baseline here; Growth() later reports how far peak use rose during
        // the three attempts.
        const hx_test::PeakMemory memory;
        QElapsedTimer elapsed;
        elapsed.start();
        download.start();
        QVERIFY(download.wait(3 * timing.attemptTimeoutMs + 5000));
        // Each attempt is cut as the data arrives, not when its wait ends.
        QVERIFY2(elapsed.elapsed() < timing.attemptTimeoutMs,
                 qPrintable(QString::number(elapsed.elapsed())));
        // Where Meaningful() is false the growth figure cannot be trusted, so the memory check is
        // skipped and only timing, requests and logs are checked.
        if (hx_test::PeakMemory::Meaningful()) {
            QVERIFY2(memory.Growth() < kFloodMemoryBound,
                     qPrintable(QString::number(memory.Growth())));
        }
        QCoreApplication::processEvents();
        QCOMPARE(server.RequestCount(), size_t(3));
        QCOMPARE(received, 0);
        QVERIFY(download.image().isNull());
        // Each cut attempt should log one "app" record containing "larger than"; the bool from the
        // comparison adds 0 or 1, so three cut attempts give 3.
        int logged = 0;
        for (const auto &record : log.Records()) {
            logged +=
                record.category == "app" && record.message.find("larger than") != std::string::npos;
        }
        QCOMPARE(logged, 3);
    }

    // Two rows: a server that takes the request and never replies, and one that replies with a
    // body that never ends.
    void destructionEndsAnAttemptPromptly_data()
    {
        QTest::addColumn<HttpReply>("reply");
        QTest::newRow("hanging") << HttpReply::NeverAnswer();
        QTest::newRow("endless") << HttpReply::Endless();
    }

    // The default Timing() is used, so an attempt would run its full default wait unless
    // destruction ends it. WaitForRequests(1) makes sure an attempt is in flight before the reset.
    void destructionEndsAnAttemptPromptly()
    {
        QFETCH(HttpReply, reply);
        TestHttpServer server;
        server.SetDefaultReply(reply);
        auto download = std::make_unique<HXIconDownload>(
            QString::fromStdString(server.Url("/portrait.png")), 3, HXIconDownload::Timing());
        download->start();
        QVERIFY(server.WaitForRequests(1));

        QElapsedTimer elapsed;
        elapsed.start();
        // Destroying the download must end the running attempt and return well within 2 s, and no
        // further attempt may start, so the request count stays at 1.
        download.reset();
        QVERIFY2(elapsed.elapsed() < 2000, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(server.RequestCount(), size_t(1));
    }
};

QTEST_GUILESS_MAIN(HXIconDownloadTest)
#include "hxicondownload_test.moc"
