// The user's "hxconfig.ini" lives in a folder the user (and whatever runs as
// the user) can write: a damaged or hostile file must never crash the client,
// hang its start or make it hold more nodes than the file has lines.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

#include "core/hxconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<int>(size));
    // A fresh folder each time: QSettings keeps the files it has read in a cache.
    QTemporaryDir root;
    const QString dataFolder = root.path() + QStringLiteral("/data");
    QDir().mkpath(dataFolder + QStringLiteral("/config"));
    QFile file(dataFolder + QStringLiteral("/config/hxconfig.ini"));
    if (!root.isValid() || !file.open(QIODevice::WriteOnly)) {
        return 0;
    }
    file.write(text);
    file.close();

    HXConfig config(HXConfig::Folders{root.path() + QStringLiteral("/bin"), dataFolder});
    config.Load();
    // Each node needs a line of its own, except the one of the old layout.
    const int nodes = config.GetNodeCount();
    const int selected = config.GetSelectedIndex();
    const bool selectionValid = nodes == 0 ? selected == 0 : selected >= 0 && selected < nodes;
    if (nodes > text.count('\n') + 2 || !selectionValid || config.GetLogLevel() > 4) {
        __builtin_trap();
    }
    return 0;
}
