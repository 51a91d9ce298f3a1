#include "hxpasswordrule.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace {

// '-' stands last in the class so that it is a character, not a range.
const char kPasswordPattern[] = "^[A-Za-z0-9`~!@#$%^&*()_+=<>,./-]+$";

const QRegularExpression &PasswordExpression()
{
    static const QRegularExpression expression(QString::fromLatin1(kPasswordPattern));
    return expression;
}

} // namespace

bool HXIsPasswordText(const QString &text)
{
    return PasswordExpression().match(text).hasMatch();
}

QValidator *HXNewPasswordValidator(QObject *parent)
{
    return new QRegularExpressionValidator(PasswordExpression(), parent);
}
