#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// One place where the client names a compiled-in image.
struct ImageReference {
    QString path;   // as written: ":/images/style/grey/login/check_on.png" or "%1net_state_%2.png"
    QString origin; // "<file>:<line>", for failure messages
};

// The image references in one file's text. In C++ only string literals are
// read (adjacent literals joined, comments skipped), so that code such as
// "QUrl url(link)" is not taken for a style-sheet url(). Origins carry the line.
QVector<ImageReference> FindImageReferences(const QString &text, bool cppSource);

// Every image reference in the client's C++ sources and headers, its forms
// (resources/forms/*.ui) and style sheets (resources/qss/**/*.css), read
// from the source folder at run time so that new code is covered at once.
QVector<ImageReference> ScanClientSources(const QString &clientDir);

// The resource paths a reference stands for: the reference itself when it has
// no "%n" placeholder, otherwise one path per name the client may fill in.
// A template that is not known gives an empty list and an explanation in *error.
QStringList ExpandImageReference(const QString &path, QString *error);
