#ifndef HXPLACEHOLDERTINT_H
#define HXPLACEHOLDERTINT_H

#include <QColor>
#include <QObject>

class QLineEdit;

// The colour placeholder text is drawn in: between the text's colour and the
// background's, so that an empty form never reads as a filled one.
QColor HXPlaceholderColour(const QColor &text, const QColor &base);

// The style sheet gives every widget one text colour, which Qt also takes for
// placeholder text. Installed on the application, this keeps each line edit's
// placeholder colour derived from its text colour whenever the style sheet
// sets its palette.
class HXPlaceholderTint : public QObject {
    Q_OBJECT

public:
    // Once per application; later calls do nothing.
    static void Install();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
    static void Tint(QLineEdit &edit);
};

#endif // HXPLACEHOLDERTINT_H
