/*
 * Tests HXLocationThread, which requests a URL and takes the "cip" string out of the answer.
 * ParseLocation is checked directly through a data table of bodies. The thread itself is run
 * against TestHttpServer to show which answers replace, clear or keep Location(), that a body that
 * never ends is cut by size, and that destroying the thread ends a lookup quickly. One object is
 * started again after each wait() returns, so it serves several lookups in sequence. The optional
 * second constructor argument, given as 200 or 30000 here, is where a test sets a short or long
 * bound on an unanswered lookup.
 */
#include "hxlocationthread.h"
#include "logcapture.h"
#include "peak_memory.h"
#include "test_http_server.h"

#include <QElapsedTimer>
#include <QtTest>
#include <memory>

using hx_test::HttpReply;
using hx_test::TestHttpServer;

// Needed so the destruction test's data rows can hold HttpReply values.
Q_DECLARE_METATYPE(HttpReply)

namespace {

// A script assignment wrapping an object with further keys; its cip is the address the lookup
// tests expect to be stored.
const char kAnswer[] = "var returnCitySN = {\"cip\": \"203.0.113.7\", \"cid\": \"110000\", "
                       "\"cname\": \"北京市\"};";

// Far above the lookup's limit, far below what an unbounded read gathers in
// the time the lookup may take.
constexpr std::size_t kFloodMemoryBound = 32 * 1024 * 1024;

} // namespace

class HXLocationThreadTest : public QObject {
    Q_OBJECT

private slots:
    // The rows pin the parsing rules: the text after the last '=' is taken, cut at the first ';'
    // and at a zero byte, and must parse as a JSON object whose cip is a string. Anything else,
    // including an empty body or a lone '=', gives an empty string.
    void parseLocation_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");

        QTest::newRow("assignment with further keys") << QByteArray(kAnswer) << "203.0.113.7";
        QTest::newRow("bare object") << QByteArray("{\"cip\":\"198.51.100.4\"}") << "198.51.100.4";
        QTest::newRow("bare object cut at ;")
            << QByteArray("{\"cip\":\"198.51.100.4\"};trailing junk") << "198.51.100.4";
        QTest::newRow("last = wins")
            << QByteArray("a = b = {\"cip\":\"192.0.2.1\"};") << "192.0.2.1";
        QTest::newRow("invalid JSON") << QByteArray("var x = {cip: 1.2.3.4};") << "";
        QTest::newRow("cip not a string") << QByteArray("var x = {\"cip\": 7};") << "";
        QTest::newRow("no cip") << QByteArray("var x = {\"ip\": \"192.0.2.1\"};") << "";
        QTest::newRow("array") << QByteArray("var x = [\"192.0.2.1\"];") << "";
        // The explicit length keeps the embedded zero byte and what follows: 19 bytes for each
        // object plus 1 for the zero make 39. The expected result is the first object's address,
        // so parsing stops at the zero.
        QTest::newRow("ends at a zero byte")
            << QByteArray("{\"cip\":\"192.0.2.1\"}\0{\"cip\":\"192.0.2.9\"}", 39) << "192.0.2.1";
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("only =") << QByteArray("=") << "";
    }

    void parseLocation()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QCOMPARE(HXLocationThread::ParseLocation(body), expected);
    }

    // Three queued answers are served to three lookups in turn: the full assignment, a bare
    // object, and a broken object. The third lookup shows that a 200 answer that fails to parse
    // clears the stored address rather than keeping it.
    void lookupStoresTheAddressAndAnInvalidAnswerClearsIt()
    {
        TestHttpServer server;
        server.QueueReply(HttpReply::Status(200, kAnswer));
        server.QueueReply(HttpReply::Status(200, "{\"cip\": \"198.51.100.4\"}"));
        server.QueueReply(HttpReply::Status(200, "var returnCitySN = {\"cip\": };"));
        HXLocationThread thread(QString::fromStdString(server.Url("/cityjson")));

        thread.start();
        QVERIFY(thread.wait(5000));
        QCOMPARE(thread.Location(), QString("203.0.113.7"));
        // After the first lookup the server has seen exactly one request, a GET on the configured
        // path.
        const auto requests = server.Requests();
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(QString::fromStdString(requests[0].method), QString("GET"));
        QCOMPARE(QString::fromStdString(requests[0].target), QString("/cityjson"));

        thread.start(); // a bare object
        QVERIFY(thread.wait(5000));
        QCOMPARE(thread.Location(), QString("198.51.100.4"));

        thread.start();
        QVERIFY(thread.wait(5000));
        QCOMPARE(thread.Location(), QString());
    }

    // The first lookup stores the address. An empty body and then an unanswered request, ended by
    // the 200 bound, both leave it in place, and each of the three lookups still sends one
    // request.
    void unansweredOrEmptyLookupKeepsTheAddress()
    {
        TestHttpServer server;
        server.QueueReply(HttpReply::Status(200, kAnswer));
        server.QueueReply(HttpReply::Status(200, ""));
        server.SetDefaultReply(HttpReply::NeverAnswer());
        HXLocationThread thread(QString::fromStdString(server.Url("/cityjson")), 200);

        for (int lookup = 0; lookup < 3; ++lookup) {
            thread.start();
            QVERIFY(thread.wait(5000));
            QCOMPARE(thread.Location(), QString("203.0.113.7"));
        }
        QCOMPARE(server.RequestCount(), size_t(3));
    }

    // A first lookup stores a good address. Only then do the capture and the memory baseline
    // start, so they measure just the second, endless lookup.
    void anEndlessAnswerIsCutAtTheLimitAndLeavesTheAddress()
    {
        TestHttpServer server;
        server.QueueReply(HttpReply::Status(200, kAnswer));
        server.SetDefaultReply(HttpReply::Endless());
        HXLocationThread thread(QString::fromStdString(server.Url("/cityjson")));
        thread.start();
        QVERIFY(thread.wait(5000));
        QCOMPARE(thread.Location(), QString("203.0.113.7"));

        LogCapture log;
        const hx_test::PeakMemory memory;
        QElapsedTimer elapsed;
        elapsed.start();
        thread.start();
        QVERIFY(thread.wait(10000));
        // Cut as the data arrives, not when the time limit ends the wait.
        QVERIFY2(elapsed.elapsed() < HXLocationThread::kLookupLimitMs / 2,
                 qPrintable(QString::number(elapsed.elapsed())));
        if (hx_test::PeakMemory::Meaningful()) {
            QVERIFY2(memory.Growth() < kFloodMemoryBound,
                     qPrintable(QString::number(memory.Growth())));
        }
        // A cut answer is treated like an unanswered one: the address from the first lookup
        // survives.
        QCOMPARE(thread.Location(), QString("203.0.113.7"));
        bool logged = false;
        for (const auto &record : log.Records()) {
            logged = logged || record.message.find("larger than") != std::string::npos;
        }
        QVERIFY(logged);
    }

    void destructionCancelsALookupPromptly_data()
    {
        QTest::addColumn<HttpReply>("reply");
        QTest::newRow("hanging") << HttpReply::NeverAnswer();
        QTest::newRow("endless") << HttpReply::Endless();
    }

    // A 30000 bound is far above the 2 s allowed for destruction, so the check passes only if the
    // destructor cancels the request in flight instead of waiting it out.
    void destructionCancelsALookupPromptly()
    {
        QFETCH(HttpReply, reply);
        TestHttpServer server;
        server.SetDefaultReply(reply);
        auto thread = std::make_unique<HXLocationThread>(
            QString::fromStdString(server.Url("/cityjson")), 30000);
        thread->start();
        QVERIFY(server.WaitForRequests(1));

        QElapsedTimer elapsed;
        elapsed.start();
        thread.reset();
        QVERIFY2(elapsed.elapsed() < 2000, qPrintable(QString::number(elapsed.elapsed())));
    }

    // Twenty threads are each destroyed at the end of their loop pass, right after start(). Each
    // has a 30000 bound, so finishing all of them under 5 s (250 ms a round on average) shows
    // destruction never waits for the limit.
    void destructionRightAfterStartDoesNotWaitForTheLimit()
    {
        TestHttpServer server;
        server.SetDefaultReply(HttpReply::NeverAnswer());
        QElapsedTimer elapsed;
        elapsed.start();
        for (int round = 0; round < 20; ++round) {
            HXLocationThread thread(QString::fromStdString(server.Url("/cityjson")), 30000);
            thread.start();
        }
        QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
    }
};

QTEST_GUILESS_MAIN(HXLocationThreadTest)
#include "hxlocationthread_test.moc"
