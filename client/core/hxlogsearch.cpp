#include "hxlogsearch.h"

#include <algorithm>

#include "hxlogscanner.h"

namespace {

constexpr qint64 kReadSize = 256 * 1024;
const char kCutMark[] = "…";

std::uint64_t KeyOf(const QDateTime &time)
{
    const QDate date = time.date();
    const QTime clock = time.time();
    return HXLogScanner::TimeKey(date.year(), date.month(), date.day(), clock.hour(),
                                 clock.minute(), clock.second());
}

} // namespace

HXLogSearch::HXLogSearch(QString logFile, int backupCount)
    : logFile_(std::move(logFile)), backupCount_(backupCount)
{
}

HXLogSearch::~HXLogSearch() = default;

QStringList HXLogSearch::Files() const
{
    QStringList files;
    for (int backup = backupCount_; backup >= 1; --backup) {
        files << logFile_ + QLatin1Char('.') + QString::number(backup);
    }
    files << logFile_;
    return files;
}

int HXLogSearch::Run(const QDateTime &from, const QDateTime &to)
{
    files_.clear();
    matches_.clear();
    const std::uint64_t fromKey = KeyOf(from);
    const std::uint64_t toKey = KeyOf(to);
    // Opened before any is read: a roll-over during the search renames the
    // files under their open handles and so changes nothing read here.
    for (const QString &name : Files()) {
        auto file = std::make_unique<QFile>(name);
        if (file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            files_.push_back(std::move(file));
        }
    }
    for (std::size_t index = 0; index < files_.size(); ++index) {
        Scan(static_cast<int>(index), fromKey, toKey);
    }
    return Count();
}

void HXLogSearch::Scan(int fileIndex, std::uint64_t fromKey, std::uint64_t toKey)
{
    QFile &file = *files_[static_cast<std::size_t>(fileIndex)];
    HXLogScanner scanner(fromKey, toKey);
    std::vector<char> buffer(kReadSize);
    qint64 read = 0;
    while ((read = file.read(buffer.data(), kReadSize)) > 0) {
        scanner.Feed(buffer.data(), static_cast<std::size_t>(read));
    }
    scanner.Finish();
    matches_.reserve(matches_.size() + scanner.Spans().size());
    for (const HXLogScanner::Span &span : scanner.Spans()) {
        matches_.push_back(Match{fileIndex, span.offset, span.length});
    }
}

QStringList HXLogSearch::Lines(int first, int count) const
{
    QStringList lines;
    const int end = std::min(Count(), first + count);
    for (int index = std::max(first, 0); index < end; ++index) {
        const Match &match = matches_[static_cast<std::size_t>(index)];
        QFile &file = *files_[static_cast<std::size_t>(match.file)];
        const qint64 size = std::min<qint64>(match.length, kMaxLineBytes);
        QByteArray text;
        if (file.seek(match.offset)) {
            text = file.read(size);
        }
        QString line = QString::fromUtf8(text);
        if (match.length > size) {
            line += QString::fromUtf8(kCutMark);
        }
        lines << line;
    }
    return lines;
}
