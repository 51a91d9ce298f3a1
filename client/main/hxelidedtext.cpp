#include "hxelidedtext.h"

#include <QFontMetrics>
#include <QLabel>

void HXSetElidedText(QLabel *label, const QString &text)
{
    // The style sheet decides the font: apply it before measuring.
    label->ensurePolished();
    const QFontMetrics metrics(label->font());
    const QString shown = metrics.elidedText(text, Qt::ElideRight, label->maximumWidth());
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : text);
}
