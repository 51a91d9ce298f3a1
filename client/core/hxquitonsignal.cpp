#include "hxquitonsignal.h"

#include <QCoreApplication>
#include <csignal>

#include "base/hxlog.h"

namespace {

constexpr int kCheckIntervalMs = 100;
const int kStopSignals[] = {SIGTERM, SIGINT};

volatile std::sig_atomic_t receivedSignal = 0;
struct sigaction previousActions[2];

void OnStopSignal(int signal)
{
    receivedSignal = signal;
}

} // namespace

HXQuitOnSignal::HXQuitOnSignal(QObject *parent) : QObject(parent)
{
    receivedSignal = 0;
    struct sigaction action = {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kStopSignals); ++i) {
        sigaction(kStopSignals[i], &action, &previousActions[i]);
    }
    timer_.setInterval(kCheckIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &HXQuitOnSignal::Check);
    timer_.start();
}

HXQuitOnSignal::~HXQuitOnSignal()
{
    for (size_t i = 0; i < std::size(kStopSignals); ++i) {
        sigaction(kStopSignals[i], &previousActions[i], nullptr);
    }
}

int HXQuitOnSignal::Received()
{
    return receivedSignal;
}

void HXQuitOnSignal::Check()
{
    if (receivedSignal == 0) {
        return;
    }
    if (!quitting_) {
        quitting_ = true;
        HXLOG_INFO("signal %d: quitting", static_cast<int>(receivedSignal));
    }
    // A quit only ends the loops running now: a start-up message box may
    // take it, and the main loop that starts after the box must end too.
    QCoreApplication::quit();
}
