#ifndef HXLOGINMODEVIEW_H
#define HXLOGINMODEVIEW_H

#include <QString>

namespace Ui {
class HXLoginFrame;
}

// The login window's two modes as the user sees them: the switch between the
// password form and the QR-code page, and the QR code with its overlay for a
// scanned or expired code. Works on the window's form, which outlives it.
class HXLoginModeView {
public:
    explicit HXLoginModeView(Ui::HXLoginFrame &ui);

    void ShowMode(bool qrCode);
    // Draws the controller's token as a QR code; an unusable token changes nothing.
    void ShowCode(const QString &token);
    // The phone scanned the code: the overlay says so and refreshing waits.
    void ShowScanned();
    // No usable code: the overlay offers a new one.
    void ShowExpired();

private:
    Ui::HXLoginFrame &ui_;
};

#endif // HXLOGINMODEVIEW_H
