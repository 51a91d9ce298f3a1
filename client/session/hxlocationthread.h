#ifndef HXLOCATIONTHREAD_H
#define HXLOCATIONTHREAD_H

#include <QByteArray>
#include <QString>
#include <QThread>
#include <atomic>
#include <mutex>

// Finds this host's public address with one HTTP request to a lookup service,
// on a thread of its own so that nobody waits for the network. The service
// answers with a script assignment, "var name = {"cip": "<address>", ...};".
// Owned by the controller session, which sends the address to the controller
// when the thread finishes.
class HXLocationThread : public QThread {
    Q_OBJECT

public:
    static constexpr int kLookupLimitMs = 3000;
    // The service's answer is a few hundred bytes; anything past this limit
    // is cut off and the lookup fails.
    static constexpr qint64 kMaxAnswerBytes = 64 * 1024;

    // url: the lookup service; limitMs: how long one lookup may wait.
    explicit HXLocationThread(const QString &url, int limitMs = kLookupLimitMs);
    // Cancels a lookup in progress and waits for the thread.
    ~HXLocationThread() override;

    // The last address found; empty until a lookup has succeeded.
    QString Location() const;
    // True once destruction has begun: the lookup's outcome is discarded.
    bool IsStopping() const { return stopping_; }

    // The address in a service answer: the string "cip" of the JSON object
    // between the last "=" and the following ";" (the whole text when there
    // is no "="). Empty for anything else.
    static QString ParseLocation(const QByteArray &body);

    // GET of url; returns the body read when the reply finished, the limit
    // passed or canceller emitted cancel(), whichever came first (a cut-short
    // request yields what had arrived, normally nothing). A body larger than
    // kMaxAnswerBytes aborts the request as it arrives and yields nothing.
    static QByteArray Fetch(const QString &url, HXLocationThread *canceller, int limitMs);

signals:
    void cancel();

protected:
    void run() override;

private:
    const QString url_;
    const int limitMs_;
    mutable std::mutex lock_;
    std::atomic<bool> stopping_{false};
    QString location_;
};

#endif // HXLOCATIONTHREAD_H
