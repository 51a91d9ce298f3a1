#ifndef HXPASSWORDRULE_H
#define HXPASSWORDRULE_H

#include <QString>

class QObject;
class QValidator;

// The characters a password of this client may hold: letters, digits and
//     ` ~ ! @ # $ % ^ & * ( ) _ - + = < > , . /
// Every password edit of the client takes its validator from here, so that
// what one dialog accepts another never refuses.
bool HXIsPasswordText(const QString &text);

// A validator for a password edit that lets only those characters be typed;
// an empty edit stays allowed while typing. Owned by parent.
QValidator *HXNewPasswordValidator(QObject *parent);

#endif // HXPASSWORDRULE_H
