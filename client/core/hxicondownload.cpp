/*
 * Downloads one image on its own thread, retrying up to a given number of attempts. run polls
 * every pollMs and starts a new Attempt once retryIntervalMs has passed since the last one. Each
 * attempt sends a GET and waits in a local event loop until the reply finishes or attemptTimeoutMs
 * expires. It then decodes a body bounded to kMaxImageBytes. A decodable image is stored under
 * imageLock_, downloadSuccess is emitted and the loop ends. The destructor stops and joins the
 * thread, and image() returns a copy that stays null until a download succeeds.
 */
#include "hxicondownload.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "base/hxboundedbody.h"
#include "base/hxsignalstack.h"

HXIconDownload::HXIconDownload(const QString &url, int attempts, QObject *parent)
    : HXIconDownload(url, attempts, Timing(), parent)
{
}

HXIconDownload::HXIconDownload(const QString &url, int attempts, Timing timing, QObject *parent)
    : QThread(parent), url_(url), attemptsLeft_(attempts), timing_(timing)
{
}

HXIconDownload::~HXIconDownload()
{
    stop_ = true;
    // quit() also ends the local loop of an attempt in progress.
    quit();
    wait();
}

QImage HXIconDownload::image() const
{
    std::lock_guard<std::mutex> locker(imageLock_);
    return image_;
}

void HXIconDownload::run()
{
    const HXSignalStack signalStack;
    QNetworkAccessManager manager;
    QElapsedTimer sinceAttempt;
    bool first = true;
    while (!stop_) {
        if (first || sinceAttempt.elapsed() >= timing_.retryIntervalMs) {
            first = false;
            Attempt(manager);
            sinceAttempt.start();
            // The counter drops after each attempt: 3 gives three attempts. 0 or less still gives
            // one, since the first pass attempts before this check.
            if (--attemptsLeft_ <= 0) {
                stop_ = true;
            }
            continue;
        }
        msleep(static_cast<unsigned long>(timing_.pollMs));
    }
}

void HXIconDownload::Attempt(QNetworkAccessManager &manager)
{
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(url_)));
    HXBoundedBody body(reply, kMaxImageBytes, "portrait download");
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(&manager, &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timing_.attemptTimeoutMs, &loop, &QEventLoop::quit);
    if (!stop_) {
        loop.exec();
    }

    QImage downloaded;
    // Only a finished reply's body is decoded. A timed-out reply yields a null image and is
    // aborted.
    if (reply->isFinished()) {
        const QByteArray data = body.Take();
        if (!data.isEmpty()) {
            downloaded.loadFromData(data);
        }
    }
    reply->abort();
    reply->deleteLater();

    // A failed decode leaves stop_ unset, so run retries after the interval.
    if (!downloaded.isNull() && !stop_) {
        {
            std::lock_guard<std::mutex> locker(imageLock_);
            image_ = downloaded;
        }
        emit downloadSuccess();
        stop_ = true;
    }
}
