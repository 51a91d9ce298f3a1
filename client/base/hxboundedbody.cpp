#include "hxboundedbody.h"

#include <QNetworkReply>
#include <algorithm>

#include "base/hxlog.h"

namespace {

// Qt's HTTP thread reads at most this much ahead of us.
constexpr qint64 kReadAhead = 64 * 1024;

} // namespace

HXBoundedBody::HXBoundedBody(QNetworkReply *reply, qint64 limit, const char *what)
    : reply_(reply), limit_(limit), what_(what)
{
    reply_->setReadBufferSize(std::min(limit_ + 1, kReadAhead));
    connect(reply_, &QNetworkReply::readyRead, this, &HXBoundedBody::Drain);
}

void HXBoundedBody::Drain()
{
    if (overLimit_) {
        return;
    }
    // One byte past the limit is enough to know that the body is too large.
    body_ += reply_->read(limit_ + 1 - body_.size());
    if (body_.size() <= limit_) {
        return;
    }
    overLimit_ = true;
    body_ = QByteArray();
    HXLOG_WARN("%s: the answer is larger than %lld bytes; discarded", what_,
               static_cast<long long>(limit_));
    reply_->abort();
}

QByteArray HXBoundedBody::Take()
{
    Drain();
    return std::move(body_);
}
