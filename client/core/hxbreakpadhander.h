#ifndef HXBREAKPADHANDER_H
#define HXBREAKPADHANDER_H

#include <memory>

#include <QObject>
#include <QString>

class HXMinidumpWriter;

// Crash reporting: installs the minidump writer on the current version's
// dump folder, keeps the dump folder tidy across versions and starts the
// separate "dump_upload" program for the dumps collected so far.
class HXBreakpadHander : public QObject {
    Q_OBJECT

public:
    // The one instance of the process, created on first use by any thread.
    static HXBreakpadHander *Instance();

    ~HXBreakpadHander() override;

    // Dumps go to <path>/<client version>/; both folders are created readable
    // by the owner only. Folders of older versions that hold no dump are
    // removed, the others wait for upload; unfinished dumps are removed.
    void SetDumpPath(const QString &path);
    // Starts "dump_upload <dump folder> <address>" beside the program when any
    // version folder holds a dump.
    void UploadDumps(const QString &address);

    bool IsHandlerInstalled() const;
    QString DumpPath() const { return dumpPath_; }

private:
    HXBreakpadHander() = default;
    static bool OnDumpWritten(const char *dumpPath, void *context, bool succeeded);
    bool HasDumps() const;
    void RemoveOldVersionFolders() const;
    static void RemoveUnfinishedDumps(const QString &versionFolder);

    std::unique_ptr<HXMinidumpWriter> handler_;
    QString dumpPath_;
};

#endif // HXBREAKPADHANDER_H
