#ifndef HXICONDOWNLOAD_H
#define HXICONDOWNLOAD_H

#include <QImage>
#include <QString>
#include <QThread>
#include <atomic>
#include <mutex>

class QNetworkAccessManager;

// Downloads the user's portrait in a thread of its own, with a bounded number
// of attempts: one at once, then one whenever the retry interval has passed
// since the previous attempt ended. Stops at the first image, when the
// attempts are used up, or when destroyed.
class HXIconDownload : public QThread {
    Q_OBJECT

public:
    struct Timing {
        int retryIntervalMs = 5000;   // from the end of one attempt to the next
        int attemptTimeoutMs = 30000; // how long one attempt waits for its reply
        int pollMs = 10;              // how often the thread looks at the clock
    };
    // A portrait is a small picture; an answer past this limit is cut off as
    // it arrives and the attempt fails.
    static constexpr qint64 kMaxImageBytes = 4 * 1024 * 1024;

    HXIconDownload(const QString &url, int attempts, QObject *parent = nullptr);
    HXIconDownload(const QString &url, int attempts, Timing timing, QObject *parent = nullptr);
    // Stops the download, ending an attempt in progress, and waits for the thread.
    ~HXIconDownload() override;

    // The portrait once downloadSuccess() has been emitted; empty before.
    // A QImage, not a QPixmap, because it is made in this thread.
    QImage image() const;

signals:
    void downloadSuccess();

protected:
    void run() override;

private:
    void Attempt(QNetworkAccessManager &manager);

    const QString url_;
    int attemptsLeft_;
    const Timing timing_;
    mutable std::mutex imageLock_;
    QImage image_;
    std::atomic<bool> stop_{false};
};

#endif // HXICONDOWNLOAD_H
