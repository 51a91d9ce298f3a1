/*
 * Resizes the absolutely placed login form to match which optional parts are visible. The
 * constructor takes the window and card heights as the form was designed, with captcha and strip
 * both shown. ShowCaptcha and ShowStrip record their flag and recompute every height from those
 * bases, so repeated calls never add up.
 */
#include "hxloginlayout.h"
#include "ui_hxloginframe.h"

namespace {

constexpr int kStripHiddenWindowShrink = 20;
constexpr int kStripHiddenCardShrink = 40;
constexpr int kCaptchaHiddenCardShrink = 60;
constexpr int kLoginGroupTop = 125;
constexpr int kStripBottomMargin = 8;

} // namespace

HXLoginLayout::HXLoginLayout(QWidget &window, Ui::HXLoginFrame &ui)
    : window_(window), ui_(ui), baseHeight_(window.height()),
      baseCardHeight_(ui.label_login_bg->height())
{
}

void HXLoginLayout::ShowCaptcha(bool show)
{
    captchaShown_ = show;
    QWidget *group = ui_.login_group_widget;
    if (show) {
        ui_.lineEdit_captcha->clear();
        ui_.captcha_group_widget->show();
        // The login group sits at its fixed top plus the captcha group's height, so it clears the
        // captcha.
        group->move(group->x(), kLoginGroupTop + ui_.captcha_group_widget->height());
    } else {
        ui_.captcha_group_widget->hide();
        group->move(group->x(), kLoginGroupTop);
    }
    UpdateHeights();
}

void HXLoginLayout::ShowStrip(bool show)
{
    stripShown_ = show;
    ui_.thrid_login_widget->setVisible(show);
    UpdateHeights();
}

void HXLoginLayout::UpdateHeights()
{
    const int windowHeight = baseHeight_ - (stripShown_ ? 0 : kStripHiddenWindowShrink);
    window_.setFixedHeight(windowHeight);
    // The window's fixed height has just changed, so the bottom bar is moved to stay on its bottom
    // edge.
    ui_.bottom_bar->move(ui_.bottom_bar->x(), windowHeight - ui_.bottom_bar->height());

    QLabel *card = ui_.label_login_bg;
    // Example: with strip and captcha both hidden, the window loses 20 px and the card 40 + 60 =
    // 100 px from their bases.
    const int cardHeight = baseCardHeight_ - (stripShown_ ? 0 : kStripHiddenCardShrink) -
                           (captchaShown_ ? 0 : kCaptchaHiddenCardShrink);
    card->resize(card->width(), cardHeight);
    QWidget *strip = ui_.thrid_login_widget;
    // The strip is pinned 8 px above the card's bottom edge, so it follows the card as it shrinks.
    strip->move(strip->x(), card->y() + cardHeight - strip->height() - kStripBottomMargin);
}
