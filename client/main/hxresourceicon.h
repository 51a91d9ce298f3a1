#ifndef HXRESOURCEICON_H
#define HXRESOURCEICON_H

#include <QPixmap>
#include <string>

// The picture of a resource: its icon name looked up among the client's
// resource icons, else the generic one, scaled to size x size.
QPixmap HXResourceIcon(const std::string &iconName, int size);

#endif // HXRESOURCEICON_H
