#include "hxbreakpadhander.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include "base/hxlog.h"
#include "hxglobal.h"
#include "hxminidumpwriter.h"

namespace {

const QString kDumpPattern = QStringLiteral("*.dmp");
// Dumps hold raw memory of the client: their folders are the owner's alone.
constexpr mode_t kFolderMode = 0700;

// Creates `path` readable by its owner only, whatever the umask; its parents
// are made as usual. An existing folder is left as it is.
void MakeOwnerOnlyFolder(const QString &path)
{
    const QFileInfo folder(path);
    if (!folder.isDir()) {
        QDir().mkpath(folder.absolutePath());
        mkdir(QFile::encodeName(path).constData(), kFolderMode);
    }
}

void WriteText(const char *text)
{
    std::size_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    while (length > 0) {
        const ssize_t written = write(STDOUT_FILENO, text, length);
        if (written <= 0) {
            return;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

} // namespace

HXBreakpadHander *HXBreakpadHander::Instance()
{
    // Initialisation of a local static is once-only: a concurrent first caller
    // waits until the instance exists.
    static HXBreakpadHander instance;
    return &instance;
}

HXBreakpadHander::~HXBreakpadHander() = default;

bool HXBreakpadHander::IsHandlerInstalled() const
{
    return handler_ && handler_->IsInstalled();
}

void HXBreakpadHander::SetDumpPath(const QString &path)
{
    handler_.reset(); // only one writer may hold the signal handlers
    if (path.isEmpty()) {
        HXLOG_ERROR("Dump storage path %s is invalid!", path.toLocal8Bit().constData());
        return;
    }
    dumpPath_ = QDir::cleanPath(path);

    const QString versionFolder = dumpPath_ + QLatin1Char('/') + QLatin1String(kHXClientVersion);
    MakeOwnerOnlyFolder(dumpPath_);
    MakeOwnerOnlyFolder(versionFolder);
    if (!QDir(versionFolder).exists()) {
        HXLOG_ERROR("Failed to set dump path which not exists: %s",
                    versionFolder.toLocal8Bit().constData());
        return;
    }
    RemoveOldVersionFolders();
    RemoveUnfinishedDumps(versionFolder);

    handler_ = std::make_unique<HXMinidumpWriter>(QFile::encodeName(versionFolder).toStdString(),
                                                  &HXBreakpadHander::OnDumpWritten, nullptr);
}

void HXBreakpadHander::RemoveOldVersionFolders() const
{
    const QDir dumps(dumpPath_);
    const QStringList folders = dumps.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : folders) {
        if (name == QLatin1String(kHXClientVersion)) {
            continue;
        }
        QDir folder(dumps.filePath(name));
        if (folder.entryList({kDumpPattern}, QDir::Files).isEmpty()) {
            folder.removeRecursively();
        }
    }
}

// A dump still being written when the process was killed outright (so that
// neither the rename nor the removal happened) stays as a temporary file.
void HXBreakpadHander::RemoveUnfinishedDumps(const QString &versionFolder)
{
    const QString pattern = kDumpPattern + QLatin1String(HXMinidumpWriter::kTemporarySuffix);
    QDir folder(versionFolder);
    for (const QString &name : folder.entryList({pattern}, QDir::Files | QDir::Hidden)) {
        folder.remove(name);
    }
}

bool HXBreakpadHander::HasDumps() const
{
    if (dumpPath_.isEmpty()) {
        return false;
    }
    const QDir dumps(dumpPath_);
    for (const QString &name : dumps.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!QDir(dumps.filePath(name)).entryList({kDumpPattern}, QDir::Files).isEmpty()) {
            return true;
        }
    }
    return false;
}

void HXBreakpadHander::UploadDumps(const QString &address)
{
    if (!HasDumps()) {
        return;
    }
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/dump_upload");
    if (QProcess::startDetached(program, {dumpPath_, address})) {
        HXLOG_INFO("start upload dumps.");
    } else {
        HXLOG_ERROR("start upload dumps failed.");
    }
}

bool HXBreakpadHander::OnDumpWritten(const char *dumpPath, void *, bool succeeded)
{
    // Runs in the crashed process: plain write(2) instead of stdio.
    WriteText(succeeded ? "Succeed to write minidump" : "Failed to write minidump");
    WriteText(", dump path: ");
    WriteText(dumpPath);
    WriteText("\n");
    return succeeded;
}
