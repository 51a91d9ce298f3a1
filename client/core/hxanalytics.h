#ifndef HXANALYTICS_H
#define HXANALYTICS_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

// The client's small analytics library: it keeps tracked events as JSON
// records in a bounded queue and posts them in batches to a collector.
//
// Records: {"type", "time", "distinct_id", "properties", "lib", "_track_id",
// ["project",] "event"}. Batches of up to 30 records go out as one JSON array,
// gzip-compressed and Base64-encoded, in the form body "data_list=<data>&gzip=1"
// (application/x-www-form-urlencoded, so the Base64 text is percent-encoded).
//
// Delivery is at least once: a batch leaves the queue only after the
// collector answered HTTP 200. A failed batch stays at the head of the queue
// and is sent again by the next flush; while it waits, the queue's bound
// still drops the oldest records when new ones arrive.
//
// Staging file: the queue survives restarts in a file with one compact JSON
// record per line. It is read at the first initialisation and rewritten when
// the library is closed and after every flush that delivered records.
//
// Thread safety: every member may be called from any thread. A flush sends
// without holding the queue's lock, so tracking never waits for the network.
class HXAnalytics {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;
    using Properties = std::vector<std::pair<std::string, std::string>>;

    static constexpr std::size_t kBatchSize = 30;
    static constexpr const char *kLibVersion = "1.0.1";

    struct Options {
        std::string stagingFile;
        std::string serverUrl; // empty: queue only, never send
        std::string distinctId;
        bool isLoginId = false;
        std::size_t maxStaged = 200;
        Headers headers;
    };

    HXAnalytics();
    ~HXAnalytics();
    HXAnalytics(const HXAnalytics &) = delete;
    HXAnalytics &operator=(const HXAnalytics &) = delete;

    void Init(const Options &options);
    // Writes the staging file; the queue stays for a later Init.
    void Close();

    // Queues one record of kind "track". A "$time" property (milliseconds)
    // replaces the record time and a "$project" property becomes "project";
    // both leave the properties.
    void Track(const std::string &event, const Properties &properties = Properties());

    // Sends the records queued when it starts, batch by batch. Stops at the
    // first failed batch or when `cancelled` returns true, which also aborts a
    // transfer under way. True when everything it set out to send was sent.
    bool Flush(const std::function<bool()> &cancelled = std::function<bool()>());

    std::size_t QueuedCount() const;

    // The staging file's loader, exposed for the fuzz target: the records
    // (at most `maxStaged`, the newest kept) of a staging file's text.
    static std::deque<std::string> ParseStaging(const std::string &text, std::size_t maxStaged);

private:
    struct Batch {
        std::string url;
        Headers headers;
        std::string body;
        std::size_t count = 0;
        std::uint64_t removedBefore = 0;
    };

    bool TakeBatch(Batch *batch);
    void DropSent(const Batch &batch);
    void EnqueueLocked(std::string record);
    void LoadStagingLocked();
    void WriteStagingLocked() const;

    mutable std::mutex mutex_;
    Options options_;
    bool loaded_ = false;
    std::deque<std::string> queue_;
    std::uint64_t removed_ = 0; // records that ever left the front of the queue
    std::mt19937 random_;
};

#endif // HXANALYTICS_H
