/*
 * Styles a fixed list of labels as step lights, using the off and on images from the grey style's
 * resources.
 */
#include "hxsteplights.h"

#include <QLabel>

namespace {

const char kImages[] = ":/images/style/grey/";

QString LightStyle(const char *image)
{
    return QStringLiteral("border-image: url(%1);color: rgb(255, 255, 255)")
        .arg(QLatin1String(kImages) + QLatin1String(image));
}

} // namespace

HXStepLights::HXStepLights(const QList<QLabel *> &lights) : lights_(lights) {}

void HXStepLights::Reset()
{
    for (int i = 0; i < lights_.size(); ++i) {
        // Lights are numbered from 1, so four lights read 1 to 4 until they are marked.
        lights_[i]->setText(QString::number(i + 1));
        lights_[i]->setStyleSheet(LightStyle("login_step_off.png"));
    }
}

void HXStepLights::Mark(int step)
{
    // Negative steps return here too, before the list is indexed.
    if (step < 0 || step >= lights_.size()) {
        return;
    }
    lights_[step]->setStyleSheet(LightStyle("login_step_on.png"));
    lights_[step]->setText(QString());
}
