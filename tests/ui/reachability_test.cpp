// The controller's reachability as the status icon shows it, in a network
// namespace of each row's own (root; skipped otherwise).
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>
#include <unistd.h>

#include "main/hxnetmonitorlabel.h"

class ReachabilityTest : public QObject {
    Q_OBJECT

private slots:
    // The style takes the folder prefix as given and picks net_state_4 when the address is
    // reachable and net_state_0 when it is not.
    void stateImages()
    {
        QCOMPARE(
            HXNetStateStyle(":/images/style/grey/main_window/", true),
            QStringLiteral("border-image: url(:/images/style/grey/main_window/net_state_4.png);"));
        QCOMPARE(
            HXNetStateStyle(":/images/style/grey/main_window/", false),
            QStringLiteral("border-image: url(:/images/style/grey/main_window/net_state_0.png);"));
    }

    void route_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        // A veth pair: the one kind of link every kernel has; both ends up.
        const QString pair = "ip link add hx0 type veth peer name hx1";
        const QString dummy = pair + " && ip addr add 10.77.0.1/24 dev hx0 && "
                                     "ip -6 addr add fd77::1/64 dev hx0 nodad && "
                                     "ip link set hx1 up && ip link set hx0 up";
        // "true" leaves the new namespace as created, with no route at all.
        QTest::newRow("no route at all") << "true"
                                         << "192.0.2.10"
                                         << "unreachable";
        QTest::newRow("loopback only") << "ip link set lo up"
                                       << "127.0.0.1"
                                       << "unreachable";
        QTest::newRow("through a running interface") << dummy << "10.77.0.9"
                                                     << "reachable";
        QTest::newRow("IPv6 through it") << dummy << "fd77::9"
                                         << "reachable";
        QTest::newRow("outside its network") << dummy << "192.0.2.10"
                                             << "unreachable";
        // The addresses are set but both links stay down, so the subnet must not count as
        // reachable.
        QTest::newRow("interface down") << pair + " && ip addr add 10.77.0.1/24 dev hx0"
                                        << "10.77.0.9"
                                        << "unreachable";
        // A default route through a gateway inside the on-link subnet makes an address outside
        // every local network reachable.
        QTest::newRow("default route") << dummy + " && ip route add default via 10.77.0.254"
                                       << "198.51.100.1"
                                       << "reachable";
    }

    void route()
    {
        if (geteuid() != 0 || QStandardPaths::findExecutable("unshare").isEmpty()) {
            QSKIP("needs root and unshare for network namespaces of its own");
        }
        QFETCH(QString, setup);
        QFETCH(QString, address);
        QFETCH(QString, expected);
        QProcess probe;
        // The shell gets the probe path and the address as $0 and $1, so they are never spliced
        // into the script. "&&" makes a failed setup end with a non-zero exit code, and "exec"
        // makes the exit code the probe's own.
        probe.start("unshare", {"--net", "sh", "-c", setup + " && exec \"$0\" \"$1\"",
                                HX_REACHABILITY_PROBE, address});
        // Ten seconds covers the namespace setup and the probe together.
        QVERIFY(probe.waitForFinished(10000));
        QCOMPARE(probe.exitCode(), 0);
        QCOMPARE(QString::fromLatin1(probe.readAllStandardOutput()).trimmed(), expected);
    }
};

QTEST_GUILESS_MAIN(ReachabilityTest)
#include "reachability_test.moc"
