#ifndef HXSINGLEINSTANCE_H
#define HXSINGLEINSTANCE_H

#include <QLocalServer>
#include <QObject>
#include <QString>

#include "hxlinuxlockedfile.h"

// One running client per user. The first start holds a write lock on a file
// in the user's own runtime folder and listens on a local socket beside it;
// a later start of the same user finds the lock taken and asks the first,
// through that socket, to bring its window forward. Other users have folders
// of their own, so they neither block nor reach each other's client.
// GUI thread.
class HXSingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Claim {
        Claimed,    // this process is the user's running client
        HeldByPeer, // another client of this user holds the lock
        Unusable,   // no private folder or lock file: nothing can be decided
    };

    // folder: where the lock and the socket live; UserFolder() unless a test
    // gives its own.
    explicit HXSingleInstance(const QString &folder = UserFolder(), QObject *parent = nullptr);
    ~HXSingleInstance() override;

    // Takes the lock without waiting and, when it is had, starts listening
    // for later starts.
    Claim TryClaim();
    // Asks the client holding the lock to show itself; false when none answered.
    bool HandOver() const;

    QString LockFileName() const;
    QString ServerName() const;

    // $XDG_RUNTIME_DIR when it is this user's alone, otherwise a folder of
    // the user's own under the temporary folder, made 0700. Empty when
    // neither can be had (the fallback exists but belongs to someone else or
    // is open to others).
    static QString UserFolder();
    // A directory (not a link) owned by this process's user, with no access
    // for group or others.
    static bool IsPrivateFolder(const QString &path);

signals:
    // A later start of the same user asked for the running window.
    void activationRequested();

private:
    bool OpenLockFile();
    void Listen();
    void onNewConnection();

    const QString folder_;
    HXLinuxLockedFile lockFile_;
    QLocalServer server_;
};

#endif // HXSINGLEINSTANCE_H
