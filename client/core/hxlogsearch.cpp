/*
 * Searches the log files by time. Run opens every existing file first, then scans each one through
 * HXLogScanner in 256 KiB reads and keeps one Source per file, holding the open handle and the
 * spans of its kept lines. Lines walks the sources in file order to the requested index and reads
 * each text with a seek on the handle kept open since Run. Texts are read only when asked for.
 */
#include "hxlogsearch.h"

#include <algorithm>

namespace {

constexpr qint64 kReadSize = 256 * 1024;
const char kCutMark[] = "…";

// Seconds only: milliseconds are dropped, so a range ending at second x includes every line
// written during that second.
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
    // Clearing the sources closes the files of an earlier search, since each QFile is owned by its
    // Source.
    sources_.clear();
    count_ = 0;
    const std::uint64_t fromKey = KeyOf(from);
    const std::uint64_t toKey = KeyOf(to);
    // Opened before any is read: a roll-over during the search renames the
    // files under their open handles and so changes nothing read here.
    for (const QString &name : Files()) {
        auto file = std::make_unique<QFile>(name);
        // A file that does not open is left out and so adds no lines. Unbuffered reads go straight
        // to the device without QIODevice's buffer.
        if (file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            sources_.push_back(Source{std::move(file), {}});
        }
    }
    for (Source &source : sources_) {
        Scan(source, fromKey, toKey);
        count_ += static_cast<int>(source.spans.size());
    }
    return count_;
}

void HXLogSearch::Scan(Source &source, std::uint64_t fromKey, std::uint64_t toKey)
{
    HXLogScanner scanner(fromKey, toKey);
    std::vector<char> buffer(kReadSize);
    qint64 read = 0;
    // read() returns 0 at the end and -1 on error. Both stop the loop, and the spans found up to
    // then are kept.
    while ((read = source.file->read(buffer.data(), kReadSize)) > 0) {
        scanner.Feed(buffer.data(), static_cast<std::size_t>(read));
    }
    scanner.Finish();
    source.spans = scanner.TakeSpans();
}

QStringList HXLogSearch::Lines(int first, int count) const
{
    QStringList lines;
    // A negative first counts as 0.
    int skip = std::max(first, 0);
    // With count_ 10, first 8 and count 5, only 2 lines are wanted. A first at or past count_
    // gives none.
    int wanted = std::min(count, count_ - skip);
    for (const Source &source : sources_) {
        const int size = static_cast<int>(source.spans.size());
        // With sources of 3 and 4 spans and first 5, the first source is skipped, skip becomes 2,
        // and reading starts at index 2 of the second source.
        if (skip >= size) {
            skip -= size;
            continue;
        }
        for (int index = skip; index < size && wanted > 0; ++index, --wanted) {
            lines << Read(*source.file, source.spans[static_cast<std::size_t>(index)]);
        }
        // Once a source has been read from, the following sources start at their first span.
        skip = 0;
    }
    return lines;
}

QString HXLogSearch::Read(QFile &file, const HXLogScanner::Span &span)
{
    // At most kMaxLineBytes are read, whatever the span's length.
    const qint64 size = std::min<qint64>(span.length, kMaxLineBytes);
    QByteArray text;
    // A failed seek leaves the text empty.
    if (file.seek(span.offset)) {
        text = file.read(size);
    }
    QString line = QString::fromUtf8(text);
    // The cut mark depends on the span's length, not on how many bytes were read.
    if (span.length > size) {
        line += QString::fromUtf8(kCutMark);
    }
    return line;
}
