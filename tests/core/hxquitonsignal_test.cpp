#include "core/hxquitonsignal.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <csignal>

// A stop signal must end the program however far its start-up got: the
// signal may come while a message box runs its own loop before the main one.
class HXQuitOnSignalTest : public QObject {
    Q_OBJECT

private slots:
    void signalDuringNestedLoopEndsTheMainLoopToo()
    {
        HXQuitOnSignal quitOnSignal;
        QEventLoop startupBox;
        QTimer::singleShot(0, [] { std::raise(SIGTERM); });
        startupBox.exec();
        QCOMPARE(HXQuitOnSignal::Received(), SIGTERM);

        bool timedOut = false;
        QTimer::singleShot(5000, [&timedOut] {
            timedOut = true;
            QCoreApplication::exit(1);
        });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!timedOut);
    }
};

QTEST_GUILESS_MAIN(HXQuitOnSignalTest)
#include "hxquitonsignal_test.moc"
