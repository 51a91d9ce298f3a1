#ifndef HXLOGINLOOK_H
#define HXLOGINLOOK_H

#include <QString>

class HXConfig;
class QPushButton;
class QWidget;

namespace Ui {
class HXLoginFrame;
}

// The login window as it first shows, fixed for its whole life: a frameless
// window centred on the screen, edits that take no input method and a
// password edit held to the password rule, the product's logo and name, and
// the QR-code switch only where the product offers it.
void HXDressLoginWindow(QWidget &window, Ui::HXLoginFrame &ui, HXConfig &config);

// The picture of a remembered flag's tick button.
void HXSetTick(QPushButton &button, bool on);

// A picture of the client's grey style as a style sheet.
QString HXGreyBorderImage(const char *name);

#endif // HXLOGINLOOK_H
