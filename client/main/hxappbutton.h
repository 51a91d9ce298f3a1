#ifndef HXAPPBUTTON_H
#define HXAPPBUTTON_H

#include <QPushButton>
#include <QString>

#include "session/hxprotocolrecords.h"

class HXResourceLauncher;
class QLabel;

// One resource of the home page: its icon and name, opened by a click, with a
// star that adds it to or removes it from the user's common resources. The
// apply-for-resources button is one too, with the link kApplyLink; its click
// is the page's to handle.
class HXAppButton : public QPushButton {
    Q_OBJECT

public:
    static constexpr char kApplyLink[] = "apply_resource";
    static constexpr int kWidth = 184;
    static constexpr int kHeight = 84;

    HXAppButton(const ResourceInfo &resource, const HXResourceLauncher &launcher, QWidget *parent);
    // The page's "申请资源" button.
    static HXAppButton *MakeApplyButton(const HXResourceLauncher &launcher, QWidget *parent);

    const ResourceInfo &Resource() const { return resource_; }
    bool IsApplyButton() const;

signals:
    // The user starred (common) or unstarred a resource; the star already shows it.
    void commonResourceToggled(QString resid, bool common);

public slots:
    void onButtonClicked();

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void onAddCommonClicked();
    void ShowStar();

    ResourceInfo resource_;
    const HXResourceLauncher &launcher_;
    QLabel *label_icon_;
    QLabel *label_name_;
    QPushButton *button_add_common_;
    bool hovered_ = false;
};

#endif // HXAPPBUTTON_H
