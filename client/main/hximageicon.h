#ifndef HXIMAGEICON_H
#define HXIMAGEICON_H

#include <QIcon>
#include <QString>

// The icon of an image file, for every icon the main window's widgets make.
//
// An icon caches each size it draws in the application's pixmap cache under
// a key taken from its source pixmap. An icon built from a file name loads a
// new pixmap, and so a new key, every time: each main window of a session
// left its icons' drawings behind until the cache was full (about 10 MB over
// a few hundred logins). A pixmap loaded by name comes from that cache and
// keeps its key, so icons built from it share their drawings.
QIcon HXImageIcon(const QString &path);

#endif // HXIMAGEICON_H
