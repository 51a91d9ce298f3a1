#ifndef HXNETMONITORLABEL_H
#define HXNETMONITORLABEL_H

#include <QLabel>
#include <QString>
#include <QTimer>

class HXConfig;
class QNetworkInterface;

// Whether an interface the kernel routes the controller through can carry
// traffic: it exists, runs and is not the loopback interface.
bool HXIsUsableInterface(const QNetworkInterface &interface);
// Whether the host has a usable route to address, an IPv4 or IPv6 literal.
bool HXIsAddressReachable(const QString &address);
// The label's style for a result: "border-image: url(<folder>net_state_4.png);"
// when reachable, net_state_0 otherwise.
QString HXNetStateStyle(const QString &imageFolder, bool reachable);

// The small icon that says whether the controller of the selected node can
// be reached: checked every second, redrawn only when the answer changes.
// A host name is resolved first, without blocking the window.
class HXNetMonitorLabel : public QLabel {
    Q_OBJECT

public:
    explicit HXNetMonitorLabel(QWidget *parent = nullptr);

    // Starts the checks with the first one at once. config outlives the label.
    void Start(const HXConfig *config, const QString &imageFolder);
    bool IsReachable() const { return reachable_; }

public slots:
    void CheckNow();

private:
    void ShowResult(bool reachable);

    const HXConfig *config_ = nullptr;
    QString imageFolder_;
    bool reachable_ = false;
    bool lookupPending_ = false;
    QTimer timer_;
};

#endif // HXNETMONITORLABEL_H
