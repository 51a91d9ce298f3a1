#ifndef HXLOGINLAYOUT_H
#define HXLOGINLAYOUT_H

class QWidget;

namespace Ui {
class HXLoginFrame;
}

// The login window's height and the card behind the form, which shrink when
// the captcha and the strip of other login ways are hidden. The form places
// its widgets absolutely, so the helper moves what sits below a change. The
// heights the form was laid out with are the ones with both shown.
class HXLoginLayout {
public:
    // window is the form's top widget; both outlive the helper.
    HXLoginLayout(QWidget &window, Ui::HXLoginFrame &ui);

    // Showing the captcha empties its field and moves the login group below it.
    void ShowCaptcha(bool show);
    void ShowStrip(bool show);
    // The strip is in use (its button was pressed): kept in the height from
    // the next change on.
    void NoteStripShown() { stripShown_ = true; }

private:
    void UpdateHeights();

    QWidget &window_;
    Ui::HXLoginFrame &ui_;
    const int baseHeight_;
    const int baseCardHeight_;
    bool captchaShown_ = false;
    bool stripShown_ = false;
};

#endif // HXLOGINLAYOUT_H
