#include "hxlocationthread.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "base/hxboundedbody.h"
#include "base/hxsignalstack.h"

HXLocationThread::HXLocationThread(const QString &url, int limitMs) : url_(url), limitMs_(limitMs)
{
}

HXLocationThread::~HXLocationThread()
{
    stopping_ = true;
    emit cancel();
    // quit() also ends, and keeps from starting, the local loop of a fetch.
    quit();
    wait();
}

QString HXLocationThread::Location() const
{
    std::lock_guard<std::mutex> locker(lock_);
    return location_;
}

QString HXLocationThread::ParseLocation(const QByteArray &body)
{
    // The service speaks ASCII; anything after a zero byte is not part of it.
    const QString text =
        QString::fromLatin1(body.constData(), qstrnlen(body.constData(), body.size()));
    const QString assigned = text.split(QLatin1Char('='), Qt::KeepEmptyParts).last();
    const QString object = assigned.split(QLatin1Char(';'), Qt::KeepEmptyParts).first();
    const QJsonDocument document = QJsonDocument::fromJson(object.toLatin1());
    if (document.isNull()) {
        return QString();
    }
    return document.object().value(QStringLiteral("cip")).toString();
}

QByteArray HXLocationThread::Fetch(const QString &url, HXLocationThread *canceller, int limitMs)
{
    QNetworkAccessManager manager;
    QEventLoop loop;
    QObject::connect(&manager, &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);
    QObject::connect(canceller, &HXLocationThread::cancel, &loop, &QEventLoop::quit);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);

    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(url)));
    // The lookup goes out over plain http: anyone on the path may answer, and
    // may answer without end.
    HXBoundedBody body(reply, kMaxAnswerBytes, "public-address lookup");
    // A cancel emitted before the connection above was made set the flag first.
    if (!canceller->IsStopping()) {
        loop.exec();
    }
    QByteArray data = body.Take();
    reply->abort();
    reply->deleteLater();
    return data;
}

void HXLocationThread::run()
{
    const HXSignalStack signalStack;
    const QByteArray body = Fetch(url_, this, limitMs_);
    if (stopping_ || body.isEmpty()) {
        return;
    }
    const QString location = ParseLocation(body);
    std::lock_guard<std::mutex> locker(lock_);
    location_ = location;
}
