/*
 * Chooses between one top-level watermark window per screen and one child widget over the host,
 * building either from the context's record. Rebuild clears both and starts a single-shot timer,
 * so a burst of calls builds once. A change of compositing rebuilds at once, and window restacking
 * raises the screen windows again. The host's resizes keep the child widget covering it. Build
 * expects the old watermarks to be cleared already.
 */
#include "hxwatermarkcontroller.h"

#include <QDate>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include "core/hxcontext.h"
#include "hxdesktopwatch.h"
#include "hxwatermark.h"
#include "hxwatermarkwidget.h"

namespace {

constexpr int kRebuildDelayMs = 200;

} // namespace

HXWatermarkController::HXWatermarkController(HXContext &context, HXDesktopWatch &desktop,
                                             QWidget *host)
    : QObject(host), context_(context), host_(host), desktop_(desktop)
{
    // Starting a running single-shot timer restarts it, so only the last of several Rebuild calls
    // within 200 ms leads to a Build.
    delay_.setSingleShot(true);
    delay_.setInterval(kRebuildDelayMs);
    connect(&delay_, &QTimer::timeout, this, &HXWatermarkController::Build);
    connect(&desktop_, &HXDesktopWatch::compositingChanged, this,
            &HXWatermarkController::OnCompositingChanged);
    // Windows the window manager never frames are also never kept on top
    // by it.
    connect(&desktop_, &HXDesktopWatch::windowsRestacked, this,
            &HXWatermarkController::RaiseScreens);
    // Watches the host for resizes, which eventFilter handles.
    host_->installEventFilter(this);
}

HXWatermarkController::~HXWatermarkController() = default;

void HXWatermarkController::Build()
{
    const WatermarkConfig config = context_.GetWatermark();
    if (!HXWatermarkWanted(config)) {
        return;
    }
    const QString text = HXWatermarkText(config, context_.GetUserInfo(), QDate::currentDate());
    // Without a compositor, or when the record gives softtype 0, the watermark is a child widget
    // covering the host and raised above its siblings.
    if (config.softtype == 0 || !desktop_.IsCompositing()) {
        ClearWindow();
        window_ = new HXWaterMarkWidget(host_, text, config.color, config.size);
        window_->setGeometry(host_->rect());
        window_->show();
        window_->raise();
        return;
    }
    // Otherwise there is one parentless window per screen, sized to that screen's geometry and
    // owned by screens_.
    for (QScreen *screen : QGuiApplication::screens()) {
        auto watermark =
            std::make_unique<HXWaterMarkWidget>(nullptr, text, config.color, config.size);
        watermark->setGeometry(screen->geometry());
        watermark->show();
        screens_.push_back(std::move(watermark));
    }
}

void HXWatermarkController::OnCompositingChanged(bool compositing)
{
    // A main window closed by logout or quit has removed its watermark for good.
    if (!host_->window()->isVisible()) {
        return;
    }
    // Only a change of form rebuilds: the in-window watermark the record asks
    // for (softtype 0) stays whatever the compositor does.
    const bool screenForm = !screens_.empty();
    const bool screenWanted =
        compositing && window_ != nullptr && context_.GetWatermark().softtype != 0;
    // With screen windows up, losing the compositor rebuilds the watermark inside the window. With
    // the in-window form and a nonzero softtype, gaining it moves the watermark to screen windows.
    if (screenForm || screenWanted) {
        ClearScreens();
        ClearWindow();
        Build();
    }
}

void HXWatermarkController::RaiseScreens()
{
    for (const auto &watermark : screens_) {
        watermark->raise();
    }
}

bool HXWatermarkController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == host_ && event->type() == QEvent::Resize && window_ != nullptr) {
        window_->setGeometry(host_->rect());
    }
    return QObject::eventFilter(watched, event);
}

void HXWatermarkController::Rebuild()
{
    ClearScreens();
    ClearWindow();
    delay_.start();
}

void HXWatermarkController::ClearScreens()
{
    // Destroying the unique_ptrs deletes the windows.
    screens_.clear();
}

void HXWatermarkController::ClearWindow()
{
    // Deleting a null pointer does nothing, and the QPointer reads null afterwards.
    delete window_.data();
}

QList<HXWaterMarkWidget *> HXWatermarkController::ScreenWatermarks() const
{
    // The pointers stay valid only until the next ClearScreens or Rebuild.
    QList<HXWaterMarkWidget *> shown;
    for (const auto &watermark : screens_) {
        shown.append(watermark.get());
    }
    return shown;
}

HXWaterMarkWidget *HXWatermarkController::WindowWatermark() const
{
    return window_;
}
