/*
 * Builds tracked events into compact JSON records, keeps them in a bounded queue that is stored in
 * a staging file, and posts them in batches to a collector. Track and Init change the queue under
 * mutex_. Flush repeats TakeBatch, an HTTP post made without the lock, and DropSent. The counter
 * removed_ lets DropSent remove exactly the records a batch held, even when the queue's bound
 * dropped some of them while the post was under way.
 */
#include "hxanalytics.h"

#include "http_post.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <cjson/cJSON.h>
#include <zlib.h>

namespace {

constexpr long kConnectTimeoutSeconds = 10;
constexpr long kTransferTimeoutSeconds = 60;

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

std::int64_t SystemMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string Gzip(const std::string &data)
{
    z_stream stream{};
    // A windowBits value of 15 + 16 makes zlib write a gzip header and trailer instead of the zlib
    // wrapper.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return std::string();
    }
    // deflateBound plus slack leaves room for the whole output, so a single Z_FINISH call can
    // finish the stream.
    std::string out(deflateBound(&stream, data.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // Any other result yields an empty string rather than a partial stream.
    return result == Z_STREAM_END ? out : std::string();
}

std::string Base64(const std::string &data)
{
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four output characters per started group of three bytes: 4 bytes reserve (4 + 2) / 3 * 4 =
    // 8.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        const unsigned value = (static_cast<unsigned char>(data[i]) << 16) |
                               (static_cast<unsigned char>(data[i + 1]) << 8) |
                               static_cast<unsigned char>(data[i + 2]);
        out += kAlphabet[(value >> 18) & 63];
        out += kAlphabet[(value >> 12) & 63];
        out += kAlphabet[(value >> 6) & 63];
        out += kAlphabet[value & 63];
    }
    // One byte left gives two characters and "==" ("M" becomes "TQ=="); two bytes give three
    // characters and "=" ("Ma" becomes "TWE=").
    if (i < data.size()) {
        unsigned value = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size()) {
            value |= static_cast<unsigned char>(data[i + 1]) << 8;
        }
        out += kAlphabet[(value >> 18) & 63];
        out += kAlphabet[(value >> 12) & 63];
        out += i + 1 < data.size() ? kAlphabet[(value >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Base64 text as a form value: '+', '/' and '=' are reserved in
// application/x-www-form-urlencoded bodies, and a collector that decodes the
// form would read every raw '+' as a space.
std::string PercentEncodeBase64(const std::string &base64)
{
    std::string out;
    // One extra character per eight is room for some of the two-character expansions.
    out.reserve(base64.size() + base64.size() / 8);
    for (const char c : base64) {
        switch (c) {
        case '+':
            out += "%2B";
            break;
        case '/':
            out += "%2F";
            break;
        case '=':
            out += "%3D";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// "<last two digits of 100..198><last three of 1000..1998><last four of the time>"
std::int64_t TrackId(std::mt19937 &random, std::int64_t nowMs)
{
    std::uniform_int_distribution<int> first(100, 198);
    std::uniform_int_distribution<int> second(1000, 1998);
    const std::string a = std::to_string(first(random));
    const std::string b = std::to_string(second(random));
    const std::string c = std::to_string(nowMs);
    // Example: draws 137 and 1452 with nowMs 1234567898765 give "37" + "452" + "8765" = 374522345.
    // A draw of 105 gives "05", and stoll drops that leading zero.
    const std::string digits = a.substr(a.size() - 2) + b.substr(b.size() - 3) +
                               c.substr(c.size() >= 4 ? c.size() - 4 : 0);
    return std::stoll(digits);
}

} // namespace

// The generator is seeded once from random_device and is used only for track ids.
HXAnalytics::HXAnalytics() : random_(std::random_device{}()) {}

HXAnalytics::~HXAnalytics()
{
    Close();
}

void HXAnalytics::Init(const Options &options)
{
    std::lock_guard<std::mutex> lock(mutex_);
    options_ = options;
    // The staging file is read at the first Init only, so reconfiguring never loads the same
    // records twice.
    if (!loaded_) {
        LoadStagingLocked();
        loaded_ = true;
    }
    // A smaller maxStaged trims the oldest records, and removed_ counts them as gone from the
    // front.
    while (queue_.size() > options_.maxStaged) {
        queue_.pop_front();
        ++removed_;
    }
}

void HXAnalytics::Close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (loaded_) {
        WriteStagingLocked();
    }
}

std::size_t HXAnalytics::QueuedCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

void HXAnalytics::Track(const std::string &event, const Properties &properties)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // now also feeds the track id when a "$time" property replaces the record time.
    const std::int64_t now = SystemMilliseconds();
    std::int64_t time = now;
    std::string project;

    cJSON *props = cJSON_CreateObject();
    cJSON_AddStringToObject(props, "$lib", "cpp");
    cJSON_AddStringToObject(props, "$lib_version", kLibVersion);
    for (const auto &property : properties) {
        if (property.first == "$time") {
            char *end = nullptr;
            const long long given = std::strtoll(property.second.c_str(), &end, 10);
            // Only a value that parses completely replaces the time: "1500" does, while "15x" or
            // an empty value keeps now.
            if (end && *end == '\0' && !property.second.empty()) {
                time = given;
            }
        } else if (property.first == "$project") {
            project = property.second;
        } else {
            cJSON_AddStringToObject(props, property.first.c_str(), property.second.c_str());
        }
    }
    if (options_.isLoginId) {
        cJSON_AddTrueToObject(props, "$is_login_id");
    }

    JsonPtr record(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddStringToObject(record.get(), "type", "track");
    cJSON_AddNumberToObject(record.get(), "time", static_cast<double>(time));
    cJSON_AddStringToObject(record.get(), "distinct_id", options_.distinctId.c_str());
    // From here record owns props, and JsonPtr frees both.
    cJSON_AddItemToObject(record.get(), "properties", props);
    cJSON *lib = cJSON_AddObjectToObject(record.get(), "lib");
    cJSON_AddStringToObject(lib, "$lib", "cpp");
    cJSON_AddStringToObject(lib, "$lib_version", kLibVersion);
    cJSON_AddStringToObject(lib, "$lib_method", "code");
    cJSON_AddNumberToObject(record.get(), "_track_id", static_cast<double>(TrackId(random_, now)));
    if (!project.empty()) {
        cJSON_AddStringToObject(record.get(), "project", project.c_str());
    }
    cJSON_AddStringToObject(record.get(), "event", event.c_str());

    std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(record.get()),
                                                      cJSON_free);
    // When printing fails, the record is dropped without notice.
    if (text) {
        EnqueueLocked(text.get());
    }
}

void HXAnalytics::EnqueueLocked(std::string record)
{
    // A bound of zero keeps no records at all.
    if (options_.maxStaged == 0) {
        return;
    }
    // Room is made by dropping the oldest records, and each drop is counted for DropSent.
    while (queue_.size() >= options_.maxStaged) {
        queue_.pop_front();
        ++removed_;
    }
    queue_.push_back(std::move(record));
}

bool HXAnalytics::TakeBatch(Batch *batch)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a collector, or with an empty queue, nothing is taken and Flush stops.
    if (options_.serverUrl.empty() || queue_.empty()) {
        return false;
    }
    batch->url = options_.serverUrl;
    batch->headers = options_.headers;
    // With 45 records queued, successive batches carry 30 and then 15.
    batch->count = std::min(kBatchSize, queue_.size());
    // The removed_ value at taking time lets DropSent tell how many of the batch's records left
    // the queue during the post.
    batch->removedBefore = removed_;
    std::string array = "[";
    for (std::size_t i = 0; i < batch->count; ++i) {
        if (i > 0) {
            array += ',';
        }
        array += queue_[i];
    }
    array += ']';
    // JSON array, then gzip, then Base64, then percent-encoding; an empty gzip result still yields
    // "data_list=&gzip=1".
    batch->body = "data_list=" + PercentEncodeBase64(Base64(Gzip(array))) + "&gzip=1";
    return true;
}

void HXAnalytics::DropSent(const Batch &batch)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Records of the batch that the queue's bound dropped meanwhile are gone already.
    const std::uint64_t alreadyGone = removed_ - batch.removedBefore;
    // Example: a batch of 30 taken at removed_ 100, and 5 records pushed out by new ones during
    // the post, give removed_ 105; then alreadyGone is 5 and 25 more are popped. If 30 or more
    // were pushed out, nothing is popped.
    std::size_t remaining = batch.count > alreadyGone ? batch.count - alreadyGone : 0;
    for (; remaining > 0 && !queue_.empty(); --remaining) {
        queue_.pop_front();
        ++removed_;
    }
}

bool HXAnalytics::Flush(const std::function<bool()> &cancelled)
{
    // Records tracked during the flush wait for the next flush, so the loop ends even while
    // tracking goes on.
    const std::size_t pending = QueuedCount();
    std::size_t sent = 0;
    bool delivered = false;
    bool complete = true;
    while (sent < pending) {
        if (cancelled && cancelled()) {
            complete = false;
            break;
        }
        Batch batch;
        if (!TakeBatch(&batch)) {
            // No collector configured, or the queue was emptied meanwhile.
            complete = QueuedCount() == 0;
            break;
        }
        HttpPost post(batch.url, kConnectTimeoutSeconds, kTransferTimeoutSeconds);
        post.SetBody(std::move(batch.body), batch.headers);
        // The same predicate that stops the loop also aborts a transfer under way.
        post.SetCancel(cancelled);
        std::string error;
        if (!post.Send(&error)) {
            std::fprintf(stderr, "SensorsAnalytics SDK send failed: %s\n", error.c_str());
            complete = false;
            break;
        }
        // Records leave the queue only after Send succeeded, so a failed batch is sent again by
        // the next flush.
        DropSent(batch);
        sent += batch.count;
        delivered = true;
    }
    // The staging file is rewritten only when some batch was delivered.
    if (delivered) {
        std::lock_guard<std::mutex> lock(mutex_);
        WriteStagingLocked();
    }
    return complete;
}

std::deque<std::string> HXAnalytics::ParseStaging(const std::string &text, std::size_t maxStaged)
{
    std::deque<std::string> records;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The length is passed explicitly, so the line needs no terminator.
        JsonPtr parsed(cJSON_ParseWithLength(line.data(), line.size()), cJSON_Delete);
        // Only whole records go back on the queue; a torn or foreign line is dropped.
        if (!parsed || !cJSON_IsObject(parsed.get()) ||
            !cJSON_IsString(cJSON_GetObjectItemCaseSensitive(parsed.get(), "event"))) {
            continue;
        }
        // Re-serialising keeps every stored record on a single line in compact form.
        std::unique_ptr<char, decltype(&cJSON_free)> compact(cJSON_PrintUnformatted(parsed.get()),
                                                             cJSON_free);
        if (!compact) {
            continue;
        }
        records.emplace_back(compact.get());
        // Only the newest maxStaged records are kept: with a bound of 2, lines A, B, C give B, C.
        if (records.size() > maxStaged) {
            records.pop_front();
        }
    }
    return records;
}

void HXAnalytics::LoadStagingLocked()
{
    if (options_.stagingFile.empty()) {
        return;
    }
    std::ifstream file(options_.stagingFile, std::ios::binary);
    if (!file) {
        return;
    }
    std::ostringstream text;
    text << file.rdbuf();
    std::deque<std::string> staged = ParseStaging(text.str(), options_.maxStaged);
    // Records tracked before the first initialisation are newer than the staged ones.
    for (auto &record : queue_) {
        staged.push_back(std::move(record));
    }
    queue_.swap(staged);
}

void HXAnalytics::WriteStagingLocked() const
{
    if (options_.stagingFile.empty()) {
        return;
    }
    namespace fs = std::filesystem;
    const fs::path path(options_.stagingFile);
    std::error_code error;
    // Errors go into error and are not checked; a missing directory makes the open below fail.
    fs::create_directories(path.parent_path(), error);
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file) {
            return;
        }
        // The file is limited to owner read and write before any record is written to it.
        fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace, error);
        for (const auto &record : queue_) {
            file << record << '\n';
        }
        if (!file.flush()) {
            // When the flush fails, the rename is skipped and the previous staging file stays as
            // it was.
            return;
        }
    }
    // Replacing in one step never leaves a half-written file behind.
    fs::rename(temporary, path, error);
}
