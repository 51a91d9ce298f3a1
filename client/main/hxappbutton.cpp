/*
 * Builds a fixed-size home-page tile for one resource: an icon, an elided name and a star button,
 * all placed by absolute geometry. A click records a visit, launches the resource through the
 * shared launcher and shows a message for each failure outcome. The star flips the resource's
 * common flag, redraws itself and emits commonResourceToggled. The apply tile is told apart by its
 * link kApplyLink: its star stays hidden and neither of its clicks is connected here.
 */
#include "hxappbutton.h"

#include <QIcon>
#include <QLabel>

#include "core/eventtrack.h"
#include "hximageicon.h"
#include "hxresourceicon.h"
#include "hxresourcelauncher.h"
#include "login/hxmessageboxwidget.h"

namespace {

// The icon is centred vertically: (84 - 44) / 2 = 20 pixels from the top.
constexpr int kIconSize = 44;
constexpr int kIconLeft = 14;
// The name runs from x 70 to 10 pixels short of the right edge, giving 184 - 70 - 10 = 104 pixels
// of width.
constexpr int kNameLeft = 70;
constexpr int kNameRight = 10;
// The star sits in the top-right corner, at x = 184 - 20 - 4 = 160 and y = 4.
constexpr int kStarSize = 20;
constexpr int kStarMargin = 4;

constexpr char kApplyCaption[] = "申请资源";
constexpr char kApplyIcon[] = "add_common";
constexpr char kNotBrowserLink[] = "该资源无法用浏览器打开!";
constexpr char kFailed[] = "操作失败!";
constexpr char kNotOpened[] = "无法打开该资源:系统中没有可打开它的程序!";

// Picks one of four images from the two flags: the common pair when the resource is starred, else
// the plain pair, and within each pair the "on" image while hovered.
QString StarImage(bool common, bool hovered)
{
    if (common) {
        return hovered ? QStringLiteral(":/images/style/grey/home/common_res_on.png")
                       : QStringLiteral(":/images/style/grey/home/common_res_off.png");
    }
    return hovered ? QStringLiteral(":/images/style/grey/home/res_on.png")
                   : QStringLiteral(":/images/style/grey/home/res_off.png");
}

} // namespace

HXAppButton::HXAppButton(const ResourceInfo &resource, const HXResourceLauncher &launcher,
                         QWidget *parent)
    : QPushButton(parent), resource_(resource), launcher_(launcher), label_icon_(new QLabel(this)),
      label_name_(new QLabel(this)), button_add_common_(new QPushButton(this))
{
    setFixedSize(kWidth, kHeight);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);

    label_icon_->setObjectName(QStringLiteral("label_icon"));
    label_icon_->setGeometry(kIconLeft, (kHeight - kIconSize) / 2, kIconSize, kIconSize);
    label_icon_->setPixmap(HXResourceIcon(resource_.icon, kIconSize));
    // The icon and name ignore the mouse, so presses over them reach the tile button itself.
    label_icon_->setAttribute(Qt::WA_TransparentForMouseEvents);

    const QString caption = QString::fromStdString(resource_.name);
    const int nameWidth = kWidth - kNameLeft - kNameRight;
    label_name_->setObjectName(QStringLiteral("label_name"));
    label_name_->setGeometry(kNameLeft, 0, nameWidth, kHeight);
    // The name is elided to the label's width, so a long name ends in an ellipsis; the full name
    // becomes the tooltip for every tile but the apply one.
    label_name_->setText(label_name_->fontMetrics().elidedText(caption, Qt::ElideRight, nameWidth));
    label_name_->setAttribute(Qt::WA_TransparentForMouseEvents);

    button_add_common_->setObjectName(QStringLiteral("button_add_common"));
    button_add_common_->setGeometry(kWidth - kStarSize - kStarMargin, kStarMargin, kStarSize,
                                    kStarSize);
    button_add_common_->setFocusPolicy(Qt::NoFocus);
    button_add_common_->setIconSize(QSize(16, 16));

    // The apply tile connects neither click here, so whoever creates it must handle its click.
    if (IsApplyButton()) {
        button_add_common_->hide();
    } else {
        setToolTip(caption);
        ShowStar();
        connect(this, &QPushButton::clicked, this, &HXAppButton::onButtonClicked);
        connect(button_add_common_, &QPushButton::clicked, this, &HXAppButton::onAddCommonClicked);
    }
}

// The record carries only a name, a link and an icon, and the link equal to kApplyLink is what
// IsApplyButton tests.
HXAppButton *HXAppButton::MakeApplyButton(const HXResourceLauncher &launcher, QWidget *parent)
{
    ResourceInfo apply;
    apply.name = kApplyCaption;
    apply.link = kApplyLink;
    apply.icon = kApplyIcon;
    return new HXAppButton(apply, launcher, parent);
}

bool HXAppButton::IsApplyButton() const
{
    return resource_.link == kApplyLink;
}

void HXAppButton::onButtonClicked()
{
    if (IsApplyButton()) {
        return;
    }
    // The visit is tracked before the launch, so it is recorded whatever the outcome.
    EventTrack::Instance().Track(HXEvent::kApplicationVisit, resource_.name);
    switch (launcher_.Launch(resource_)) {
    case HXResourceLauncher::Outcome::NotBrowserLink:
        HXMessageBoxWidget::Show(QString::fromUtf8(kNotBrowserLink), false, window());
        break;
    case HXResourceLauncher::Outcome::NotSent:
        HXMessageBoxWidget::Show(QString::fromUtf8(kFailed), false, window());
        break;
    case HXResourceLauncher::Outcome::NotOpened:
        HXMessageBoxWidget::Show(QString::fromUtf8(kNotOpened), false, window());
        break;
    // Any other outcome shows nothing.
    default:
        break;
    }
}

void HXAppButton::enterEvent(QEvent *event)
{
    hovered_ = true;
    ShowStar();
    QPushButton::enterEvent(event);
}

void HXAppButton::leaveEvent(QEvent *event)
{
    hovered_ = false;
    ShowStar();
    QPushButton::leaveEvent(event);
}

void HXAppButton::onAddCommonClicked()
{
    // The flag flips and the star redraws before the signal goes out, so the tile shows the new
    // state without waiting for any answer.
    resource_.common = !resource_.common;
    ShowStar();
    emit commonResourceToggled(QString::fromStdString(resource_.resid), resource_.common);
}

void HXAppButton::ShowStar()
{
    if (IsApplyButton()) {
        return;
    }
    // A common resource always shows its filled star; the others show theirs
    // only while the pointer is over them.
    button_add_common_->setVisible(hovered_ || resource_.common);
    button_add_common_->setIcon(HXImageIcon(StarImage(resource_.common, hovered_)));
    button_add_common_->setToolTip(resource_.common ? QStringLiteral("取消常用")
                                                    : QStringLiteral("添加常用"));
}
