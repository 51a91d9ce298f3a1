#ifndef HXLOGSEARCH_H
#define HXLOGSEARCH_H

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "hxlogscanner.h"

// Searches the client's log by time: the current file and the numbered
// backups it rolled into ("<file>.1" is the newest backup), oldest first.
//
// The search keeps only where each kept line lies, never a whole file: the
// texts are read when asked for, a portion at a time, from the files as they
// were opened for the search, so a roll-over while the results are shown
// changes none of them. GUI thread.
class HXLogSearch {
public:
    // Texts longer than this are cut when read back.
    static constexpr int kMaxLineBytes = 4096;

    // logFile: the current log file; backups up to backupCount are searched.
    HXLogSearch(QString logFile, int backupCount);
    ~HXLogSearch();
    HXLogSearch(const HXLogSearch &) = delete;
    HXLogSearch &operator=(const HXLogSearch &) = delete;

    // The files a search reads, oldest first, whether or not they exist.
    QStringList Files() const;

    // Keeps the lines whose time lies within [from, to], both included, as
    // wall-clock times; forgets an earlier search. Returns how many were kept.
    // Missing or unreadable files count as empty.
    int Run(const QDateTime &from, const QDateTime &to);
    int Count() const { return count_; }
    // The texts of kept lines [first, first + count), in file order.
    QStringList Lines(int first, int count) const;

private:
    // An opened file and where its kept lines lie.
    struct Source {
        std::unique_ptr<QFile> file;
        std::vector<HXLogScanner::Span> spans;
    };

    static void Scan(Source &source, std::uint64_t fromKey, std::uint64_t toKey);
    static QString Read(QFile &file, const HXLogScanner::Span &span);

    const QString logFile_;
    const int backupCount_;
    std::vector<Source> sources_;
    int count_ = 0;
};

#endif // HXLOGSEARCH_H
