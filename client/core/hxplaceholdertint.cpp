/*
 * Keeps each line edit's placeholder colour 55% of the way from its text colour toward its
 * background, for every colour group. One application-wide event filter, added once, re-tints an
 * edit each time it is polished or its palette changes.
 */
#include "hxplaceholdertint.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPalette>

namespace {

// How far the placeholder moves from the text's colour toward the background.
constexpr double kTowardBase = 0.55;

int Mix(int text, int base)
{
    // Example: text 0 and base 255 give qRound(0 + 255 × 0.55) = qRound(140.25) = 140; the same
    // rule runs for each channel.
    return qRound(text + (base - text) * kTowardBase);
}

} // namespace

QColor HXPlaceholderColour(const QColor &text, const QColor &base)
{
    return QColor(Mix(text.red(), base.red()), Mix(text.green(), base.green()),
                  Mix(text.blue(), base.blue()), text.alpha());
}

void HXPlaceholderTint::Install()
{
    // The filter is created as a direct child of qApp, so finding one there means Install already
    // ran.
    if (qApp->findChild<HXPlaceholderTint *>(QString(), Qt::FindDirectChildrenOnly) != nullptr) {
        return;
    }
    qApp->installEventFilter(new HXPlaceholderTint(qApp));
}

bool HXPlaceholderTint::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Polish || type == QEvent::PaletteChange) {
        if (auto *edit = qobject_cast<QLineEdit *>(watched)) {
            Tint(*edit);
        }
    }
    // The event is never consumed: passing it on to the base filter lets it reach the edit as
    // usual.
    return QObject::eventFilter(watched, event);
}

void HXPlaceholderTint::Tint(QLineEdit &edit)
{
    QPalette palette = edit.palette();
    bool changed = false;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor wanted = HXPlaceholderColour(palette.color(group, QPalette::Text),
                                                  palette.color(group, QPalette::Base));
        if (palette.color(group, QPalette::PlaceholderText) != wanted) {
            palette.setColor(group, QPalette::PlaceholderText, wanted);
            changed = true;
        }
    }
    // Setting the palette reports a change again, which then finds nothing to do.
    if (changed) {
        edit.setPalette(palette);
    }
}
