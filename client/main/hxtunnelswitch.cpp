/*
 * Drives the status bar's tunnel controls. Show applies what the session reports, and Toggle asks
 * the server to connect or, after a confirmation box, to disconnect. A half-second timer refreshes
 * the connection time. IsConnected reads the light's checked state, which only Show sets, while
 * state_ tracks Off, Connecting and Connected for listeners through stateChanged.
 */
#include "hxtunnelswitch.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>

#include "core/eventtrack.h"
#include "core/hxcontext.h"
#include "hximageicon.h"
#include "login/hxmessageboxwidget.h"
#include "session/hxiserver.h"

namespace {

const char kImages[] = ":/images/style/grey/main_window/";
const QSize kIconSize(23, 13);
constexpr int kClockMs = 500;
constexpr qint64 kSecondsPerHour = 3600;
constexpr qint64 kSecondsPerMinute = 60;
constexpr qint64 kMsPerSecond = 1000;

void Track(const char *event)
{
    EventTrack::Instance().Track(event);
}

} // namespace

// Field width 2 is a minimum, so 3725 seconds gives "(01:02:05)" and 360000 gives "(100:00:00)".
QString HXConnectTimeText(qint64 seconds)
{
    return QStringLiteral("(%1:%2:%3)")
        .arg(seconds / kSecondsPerHour, 2, 10, QLatin1Char('0'))
        .arg(seconds / kSecondsPerMinute % kSecondsPerMinute, 2, 10, QLatin1Char('0'))
        .arg(seconds % kSecondsPerMinute, 2, 10, QLatin1Char('0'));
}

HXTunnelSwitch::HXTunnelSwitch(const Widgets &widgets, HXContext &context, HXIServer *server,
                               QWidget *window)
    : QObject(window), widgets_(widgets), context_(context), server_(server), window_(window)
{
    // The light only shows the state; the button next to it switches.
    widgets_.light->setAttribute(Qt::WA_TransparentForMouseEvents);
    clock_.setInterval(kClockMs);
    connect(&clock_, &QTimer::timeout, this, &HXTunnelSwitch::ShowConnectTime);
    // The clock runs for the switch's whole life; while disconnected, each tick writes a zero
    // time.
    clock_.start();
}

void HXTunnelSwitch::Show(bool connected)
{
    if (connected) {
        // Each report of a connection restarts the count, even when the tunnel was already up.
        connectedSince_.restart();
    }
    widgets_.light->setChecked(connected);
    widgets_.state->setText(connected ? QStringLiteral("已连接") : QStringLiteral("已断开"));
    const QString image =
        QLatin1String(kImages) + QLatin1String(connected ? "btn_open.png" : "btn_close.png");
    widgets_.button->setIcon(HXImageIcon(image));
    widgets_.button->setIconSize(kIconSize);
    context_.SetTunnelConnected(connected);
    SetState(connected ? State::Connected : State::Off);
}

void HXTunnelSwitch::SetState(State state)
{
    // Emits only on a real change, so Show repeating the same state stays silent.
    if (state != state_) {
        state_ = state;
        emit stateChanged(state);
    }
}

bool HXTunnelSwitch::IsConnected() const
{
    return widgets_.light->isChecked();
}

void HXTunnelSwitch::Toggle()
{
    if (!IsConnected()) {
        Track(HXEvent::kConnectionTurnOn);
        // Connecting lasts until the session reports the tunnel up or down.
        SetState(State::Connecting);
        // Only a zero return leaves the state at Connecting.
        if (server_->ConnectTunnel() != 0) {
            // A request that was not sent gets no answer.
            SetState(State::Off);
        }
        return;
    }
    Track(HXEvent::kConnectionTurnOff);
    HXMessageBoxWidget *box =
        HXMessageBoxWidget::Show(QStringLiteral("确认断开安全隧道?"), true, window_);
    connect(box, &QDialog::accepted, this, &HXTunnelSwitch::ConfirmDisconnect);
    connect(box, &QDialog::rejected, this, &HXTunnelSwitch::KeepConnected);
}

void HXTunnelSwitch::ConfirmDisconnect()
{
    Track(HXEvent::kConnectionTurnOffConfirm);
    // The state stays Connected until the session reports the tunnel down through Show(false).
    server_->DisconnectTunnel();
}

void HXTunnelSwitch::KeepConnected()
{
    Track(HXEvent::kConnectionTurnOffCancel);
}

void HXTunnelSwitch::ShowConnectTime()
{
    qint64 seconds = 0;
    if (IsConnected() && connectedSince_.isValid()) {
        // connectedSince_ is invalid before the first connection; dividing the elapsed
        // milliseconds truncates to whole seconds.
        seconds = connectedSince_.elapsed() / kMsPerSecond;
    }
    widgets_.time->setText(HXConnectTimeText(seconds));
}
