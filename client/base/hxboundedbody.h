#ifndef HXBOUNDEDBODY_H
#define HXBOUNDEDBODY_H

#include <QByteArray>
#include <QObject>

class QNetworkReply;

// Collects the body of a network reply as it arrives and aborts the reply as
// soon as the body grows past a limit, so that an endless or oversized answer
// from a hostile network never makes the client hold more than the limit.
// Qt's own read buffer for the reply is kept small too, so that its HTTP
// thread cannot pile the flood up in memory (or in queued events) behind our
// back. Every download of outside data goes through one of these.
//
// Create it right after the request is sent, in the reply's thread, and keep
// it for as long as the reply is read.
class HXBoundedBody : public QObject {
    Q_OBJECT

public:
    // what: names the download in the log line written when the limit is passed.
    HXBoundedBody(QNetworkReply *reply, qint64 limit, const char *what);

    // True once the body passed the limit: the reply was aborted and the
    // body discarded.
    bool IsOverLimit() const { return overLimit_; }
    // The body received so far (everything buffered is read first); empty
    // once the body passed the limit.
    QByteArray Take();

private:
    void Drain();

    QNetworkReply *const reply_;
    const qint64 limit_;
    const char *const what_;
    QByteArray body_;
    bool overLimit_ = false;
};

#endif // HXBOUNDEDBODY_H
