// The run-log search over 25 MB of log lines in five rolled files, against a
// plain scan of the same files for their lines (read in the same pieces,
// each line end found with memchr) in the same run. The files stay in the
// page cache, so both sides measure work, not the disk.
#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <memory>
#include <vector>

#include "core/hxlogsearch.h"
#include "ratio_reporter.h"

namespace {

constexpr int kRolledFiles = 5;
constexpr qint64 kFileBytes = 5 * 1000 * 1000;
constexpr qint64 kReadSize = 256 * 1024;
const QDateTime kFirst(QDate(2024, 3, 1), QTime(0, 0, 0));

// Five rolled files and an empty current one, as the "app" appender leaves
// them, with one record every 0.2 s from midnight on, oldest in ".5".
class LogFolder {
public:
    LogFolder()
    {
        qint64 record = 0;
        for (int backup = kRolledFiles; backup >= 1; --backup) {
            QFile file(LogFile() + QLatin1Char('.') + QString::number(backup));
            file.open(QIODevice::WriteOnly);
            QByteArray text;
            while (text.size() < kFileBytes) {
                text += kFirst.addMSecs(record * 200).toString("yyyy-MM-dd hh:mm:ss,zzz").toUtf8();
                text += ": INFO 139872364578560 : <hxwinserver.cpp:OnEventCallBack:";
                text += QByteArray::number(record % 900) + ">event 11 command devicelist, record ";
                text += QByteArray::number(record) + '\n';
                ++record;
            }
            file.write(text);
        }
        QFile current(LogFile());
        current.open(QIODevice::WriteOnly);
    }

    QString LogFile() const { return folder_.filePath("sdpclient.log"); }
    QStringList Files() const { return HXLogSearch(LogFile(), kRolledFiles).Files(); }

private:
    QTemporaryDir folder_;
};

const LogFolder &Folder()
{
    static const LogFolder folder;
    return folder;
}

// The baseline: every line of every file found, nothing else done.
void PlainLineScan(benchmark::State &state)
{
    std::vector<char> buffer(kReadSize);
    qint64 bytes = 0;
    for (auto _ : state) {
        qint64 lines = 0;
        bytes = 0;
        for (const QString &name : Folder().Files()) {
            QFile file(name);
            if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
                continue;
            }
            qint64 read = 0;
            while ((read = file.read(buffer.data(), kReadSize)) > 0) {
                bytes += read;
                const char *at = buffer.data();
                const char *end = at + read;
                while ((at = static_cast<const char *>(std::memchr(at, '\n', end - at))) !=
                       nullptr) {
                    ++lines;
                    ++at;
                }
            }
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

// The search the log window runs; range(0) is the range in seconds from
// midnight: the whole day keeps every line, an hour about a tenth of them.
void LogSearch(benchmark::State &state)
{
    HXLogSearch search(Folder().LogFile(), kRolledFiles);
    int kept = 0;
    for (auto _ : state) {
        kept = search.Run(kFirst, kFirst.addSecs(state.range(0)));
        benchmark::DoNotOptimize(kept);
    }
    state.counters["kept"] = kept;
    state.SetBytesProcessed(state.iterations() * kRolledFiles * kFileBytes);
}

BENCHMARK(PlainLineScan)->Unit(benchmark::kMillisecond);
BENCHMARK(LogSearch)->Arg(86400)->Arg(3600)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    Folder(); // written before anything is timed
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter({{"search, whole day / scan", "PlainLineScan", "LogSearch/86400"},
                            {"search, one hour / scan", "PlainLineScan", "LogSearch/3600"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
