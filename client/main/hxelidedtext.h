#ifndef HXELIDEDTEXT_H
#define HXELIDEDTEXT_H

#include <QString>

class QLabel;

// Shows text in a label of fixed maximum width, cut with "…" when it does
// not fit; the whole text is then the label's tool tip.
void HXSetElidedText(QLabel *label, const QString &text);

#endif // HXELIDEDTEXT_H
