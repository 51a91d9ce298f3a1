/*
 * Tests EventTrack, which queues tracked events and posts them in batches to a collector, against
 * a local TestHttpServer, decoding each request as a collector would. A batch is a url-encoded
 * form whose data_list field holds base64 of gzip of a JSON array of records. FormFields,
 * DecodeBatch and Gunzip undo those layers in turn, and EventNames collects the event names across
 * several requests. Each tracker is built with a flush interval and given a device identifier by
 * Init, and it sends only after ConfigureSending names the collector. Records not sent at shutdown
 * go to a staging file under the temporary home, and a later tracker reads them back.
 */
#include "core/eventtrack.h"
#include "temp_home.h"
#include "test_files.h"
#include "test_http_server.h"

#include <QByteArray>
#include <cctype>
#include <chrono>
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <memory>
#include <zlib.h>

namespace {

using hx_test::ReadFile;

using hx_test::HttpReply;
using hx_test::HttpRequest;
using hx_test::TestHttpServer;
using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;
using namespace std::chrono_literals;

// A short flush interval, so tests see sends within a few hundred milliseconds. Tests that must
// not flush on a timer use one hour instead.
constexpr auto kFastInterval = 50ms;

std::string Gunzip(const std::string &data)
{
    z_stream stream{};
    // 15 window bits plus 16 makes zlib accept a gzip wrapper only, not raw zlib data.
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        return std::string();
    }
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char chunk[16384];
    int result = Z_OK;
    // The loop stops on Z_STREAM_END, on any error, or with Z_BUF_ERROR when the input runs out.
    // Output is returned only if the stream reached its end, so truncated or corrupt input gives
    // an empty string.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(chunk);
        stream.avail_out = sizeof(chunk);
        result = inflate(&stream, Z_NO_FLUSH);
        // Appends only the bytes inflate wrote into this chunk.
        out.append(chunk, sizeof(chunk) - stream.avail_out);
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : std::string();
}

// One value of an application/x-www-form-urlencoded body, decoded as a
// collector decodes it: '+' is a space and %XX a byte.
std::string FormDecode(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' is decoded only when two hex digits follow it; otherwise it is kept as a literal
        // character.
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(text[i + 1]) &&
                   std::isxdigit(text[i + 2])) {
            // Both digits were already checked as hex, so stoi cannot throw. Skipping i past them
            // makes "%E7" add the single byte 0xE7.
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The body's fields, decoded, in the order sent.
std::vector<std::pair<std::string, std::string>> FormFields(const std::string &body)
{
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t start = 0;
    // Using <= means an empty body or a trailing '&' still yields one empty field: "" gives one
    // pair ("", "").
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos) {
            end = body.size();
        }
        const std::string field = body.substr(start, end - start);
        const std::size_t equals = field.find('=');
        // A field without '=' gets an empty value. Only the first '=' splits the field, so any
        // later '=' stays in the value.
        fields.emplace_back(FormDecode(field.substr(0, equals)),
                            equals == std::string::npos ? std::string()
                                                        : FormDecode(field.substr(equals + 1)));
        start = end + 1;
    }
    return fields;
}

// The records of one collector request: the form "data_list=<base64 gzip json>&gzip=1".
JsonPtr DecodeBatch(const HttpRequest &request)
{
    // A wrong content type, field count, field names, field order, or a gzip value other than "1"
    // gives a null pointer rather than a partial result.
    const auto fields = FormFields(request.body);
    if (request.Header("Content-Type") != "application/x-www-form-urlencoded" ||
        fields.size() != 2 || fields[0].first != "data_list" || fields[1].first != "gzip" ||
        fields[1].second != "1") {
        return JsonPtr(nullptr, cJSON_Delete);
    }
    const QByteArray gzipped = QByteArray::fromBase64(QByteArray::fromStdString(fields[0].second),
                                                      QByteArray::AbortOnBase64DecodingErrors);
    // A gzip stream that does not end cleanly gives an empty string, which cJSON_Parse rejects by
    // returning null.
    return JsonPtr(cJSON_Parse(Gunzip(gzipped.toStdString()).c_str()), cJSON_Delete);
}

std::vector<std::string> EventNames(const std::vector<HttpRequest> &requests)
{
    std::vector<std::string> names;
    for (const auto &request : requests) {
        JsonPtr batch = DecodeBatch(request);
        const cJSON *record = nullptr;
        // cJSON_ArrayForEach visits nothing for a null batch, so a request that cannot be decoded
        // adds no names.
        cJSON_ArrayForEach(record, batch.get())
        {
            names.push_back(cJSON_GetObjectItem(record, "event")->valuestring);
        }
    }
    return names;
}

// Returns member names in the object's stored order, which lets tests check the exact key layout
// of a record.
std::vector<std::string> MemberNames(const cJSON *object)
{
    std::vector<std::string> names;
    const cJSON *member = nullptr;
    cJSON_ArrayForEach(member, object)
    {
        names.push_back(member->string);
    }
    return names;
}

// Wall-clock milliseconds since the epoch, the unit the records' time field is compared in.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class EventTrackTest : public ::testing::Test {
protected:
    // Where the tracker keeps records between runs, inside the temporary home's data folder.
    std::string StagingFile() const { return home_.DataFolder() + "/staging_file"; }

    hx_test::TempHome home_;
    TestHttpServer server_;
};

TEST_F(EventTrackTest, EventsQueuedBeforeConfigurationAreSentAfterItInTheRecordLayout)
{
    // Taken before the tracker exists, so every record's time must fall between before and after.
    const int64_t before = NowMs();
    EventTrack tracker(kFastInterval);
    tracker.Init("4c0a-device", "", {});
    tracker.Track(HXEvent::kLoginStart);
    tracker.Track(HXEvent::kApplicationVisit, "OA 系统");
    std::this_thread::sleep_for(2 * kFastInterval);
    // Two flush intervals pass with no request while no collector is configured.
    ASSERT_EQ(0u, server_.RequestCount()) << "nothing may be sent without a collector";

    tracker.ConfigureSending(server_.Url("/sa?project=client"),
                             {{"X-Tenant", "acme"}, {"X-Token", "t 1"}});
    ASSERT_TRUE(server_.WaitForRequests(1));
    const int64_t after = NowMs();

    const HttpRequest request = server_.Requests().front();
    EXPECT_EQ("POST", request.method);
    EXPECT_EQ("/sa?project=client", request.target);
    EXPECT_EQ("acme", request.Header("X-Tenant"));
    EXPECT_EQ("t 1", request.Header("X-Token"));

    JsonPtr batch = DecodeBatch(request);
    ASSERT_TRUE(cJSON_IsArray(batch.get())) << request.body;
    // Init itself queues a start record ahead of the two tracked events, which makes three.
    ASSERT_EQ(3, cJSON_GetArraySize(batch.get()));
    const char *expectedEvents[] = {HXEvent::kStart, HXEvent::kLoginStart,
                                    HXEvent::kApplicationVisit};
    for (int i = 0; i < 3; ++i) {
        const cJSON *record = cJSON_GetArrayItem(batch.get(), i);
        // Key order is checked, not only the presence of each key.
        EXPECT_EQ((std::vector<std::string>{"type", "time", "distinct_id", "properties", "lib",
                                            "_track_id", "event"}),
                  MemberNames(record));
        EXPECT_STREQ("track", cJSON_GetObjectItem(record, "type")->valuestring);
        EXPECT_STREQ(expectedEvents[i], cJSON_GetObjectItem(record, "event")->valuestring);
        EXPECT_STREQ("4c0a-device", cJSON_GetObjectItem(record, "distinct_id")->valuestring);
        const double time = cJSON_GetObjectItem(record, "time")->valuedouble;
        EXPECT_GE(time, before);
        EXPECT_LE(time, after);
        const cJSON *lib = cJSON_GetObjectItem(record, "lib");
        EXPECT_STREQ("cpp", cJSON_GetObjectItem(lib, "$lib")->valuestring);
        EXPECT_STREQ("1.0.1", cJSON_GetObjectItem(lib, "$lib_version")->valuestring);
        EXPECT_STREQ("code", cJSON_GetObjectItem(lib, "$lib_method")->valuestring);
        // two digits, three digits, then the last four digits of the time
        const cJSON *trackId = cJSON_GetObjectItem(record, "_track_id");
        ASSERT_TRUE(cJSON_IsNumber(trackId));
        // Two, three and four digits make at most nine digits, so the id stays below 1e9.
        EXPECT_LT(trackId->valuedouble, 1e9);
    }
    const cJSON *visit = cJSON_GetArrayItem(batch.get(), 2);
    const cJSON *properties = cJSON_GetObjectItem(visit, "properties");
    // The value passed to Track is stored under a property named after the event, after the two
    // library properties.
    EXPECT_EQ((std::vector<std::string>{"$lib", "$lib_version", HXEvent::kApplicationVisit}),
              MemberNames(properties));
    EXPECT_STREQ("OA 系统",
                 cJSON_GetObjectItem(properties, HXEvent::kApplicationVisit)->valuestring);
}

TEST_F(EventTrackTest, DisabledTrackingQueuesNothing)
{
    {
        EventTrack tracker(kFastInterval);
        tracker.Init("device", "", {});
        // Events tracked while disabled are dropped, not held back; re-enabling affects only later
        // events.
        tracker.SetEnabled(false);
        tracker.Track(HXEvent::kQrClick);
        tracker.SetEnabled(true);
        tracker.Track(HXEvent::kTestClick);
        tracker.ConfigureSending(server_.Url("/sa"), {});
        ASSERT_TRUE(server_.WaitForRequests(1));
    }
    // The tracker was destroyed at the end of the block. Only start and the event tracked while
    // enabled arrived.
    EXPECT_EQ((std::vector<std::string>{HXEvent::kStart, HXEvent::kTestClick}),
              EventNames(server_.Requests()));
}

TEST_F(EventTrackTest, TheQueueKeepsTheNewestTwoHundredInBatchesOfThirty)
{
    // An hour-long interval keeps the timer from flushing, so only ConfigureSending causes the
    // sends.
    EventTrack tracker(std::chrono::hours(1));
    tracker.Init("device", "", {});
    // 204 search events plus start make 205 records.
    for (int i = 0; i < 204; ++i) {
        tracker.Track(HXEvent::kSearch, std::to_string(i));
    }
    // "start" and records 0 to 3 were pushed out by the newest 200
    tracker.ConfigureSending(server_.Url("/sa"), {});
    ASSERT_TRUE(server_.WaitForRequests(7));
    const auto requests = server_.Requests();
    ASSERT_EQ(7u, requests.size());
    std::vector<std::string> values;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        JsonPtr batch = DecodeBatch(requests[i]);
        // The 200 kept records go out in batches of 30: six full batches make 180, leaving 20 for
        // the seventh.
        EXPECT_EQ(i < 6 ? 30 : 20, cJSON_GetArraySize(batch.get()));
        const cJSON *record = nullptr;
        cJSON_ArrayForEach(record, batch.get())
        {
            const cJSON *properties = cJSON_GetObjectItem(record, "properties");
            values.push_back(cJSON_GetObjectItem(properties, HXEvent::kSearch)->valuestring);
        }
    }
    ASSERT_EQ(200u, values.size());
    EXPECT_EQ("4", values.front());
    EXPECT_EQ("203", values.back());
}

TEST_F(EventTrackTest, AFailedBatchStaysQueuedForTheNextFlush)
{
    // The first two posts are refused with 500 and 403. The third gets the default reply, and the
    // collector takes it.
    server_.QueueReply(HttpReply::Status(500));
    server_.QueueReply(HttpReply::Status(403));
    EventTrack tracker(kFastInterval);
    tracker.Init("device", "", {});
    tracker.Track(HXEvent::kLoginFailure, "密码错误");
    tracker.ConfigureSending(server_.Url("/sa"), {});
    ASSERT_TRUE(server_.WaitForRequests(3));
    // Waiting three more intervals shows that no fourth request follows the accepted one.
    std::this_thread::sleep_for(3 * kFastInterval);

    const auto requests = server_.Requests();
    // The same records went out until the collector took them, and never again.
    ASSERT_EQ(3u, requests.size());
    // Identical bodies mean a refused batch is resent unchanged.
    EXPECT_EQ(requests[0].body, requests[1].body);
    EXPECT_EQ(requests[0].body, requests[2].body);
    EXPECT_EQ((std::vector<std::string>{HXEvent::kStart, HXEvent::kLoginFailure}),
              EventNames({requests[2]}));
}

TEST_F(EventTrackTest, ShutdownAbortsAHangingSendAndKeepsTheRecordsForTheNextStart)
{
    // The collector accepts the connection but never replies, so the send can only end by being
    // aborted.
    server_.SetDefaultReply(HttpReply::NeverAnswer());
    auto tracker = std::make_unique<EventTrack>(kFastInterval);
    tracker->Init("device", "", {});
    tracker->Track(HXEvent::kProxyAdd);
    tracker->ConfigureSending(server_.Url("/sa"), {});
    ASSERT_TRUE(server_.WaitForRequests(1));
    const auto start = std::chrono::steady_clock::now();
    // Destroying the tracker must abort the pending send, and shutdown must take less than three
    // seconds.
    tracker.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

    const std::string staged = ReadFile(StagingFile());
    EXPECT_NE(std::string::npos, staged.find(HXEvent::kProxyAdd)) << staged;
    // Shutdown also stages a stop record beside the unsent proxy-add event.
    EXPECT_NE(std::string::npos, staged.find(HXEvent::kStop)) << staged;

    // A fresh collector, so only the restarted tracker's requests are counted.
    TestHttpServer collector;
    {
        EventTrack restarted(kFastInterval);
        restarted.Init("device", "", {});
        restarted.ConfigureSending(collector.Url("/sa"), {});
        ASSERT_TRUE(collector.WaitForRequests(1));
    }
    // The staged start, proxy-add and stop records come first, then the restarted tracker's own
    // start record.
    EXPECT_EQ((std::vector<std::string>{HXEvent::kStart, HXEvent::kProxyAdd, HXEvent::kStop,
                                        HXEvent::kStart}),
              EventNames(collector.Requests()));
}

TEST_F(EventTrackTest, AWakeUpByShutdownDoesNotFlush)
{
    {
        // With an hour-long interval, only the first send after ConfigureSending or a flush at
        // shutdown could send anything.
        EventTrack tracker(std::chrono::hours(1));
        tracker.Init("device", "", {});
        tracker.ConfigureSending(server_.Url("/sa"), {});
        ASSERT_TRUE(server_.WaitForRequests(1));
        // Tracked after the first send, so it could reach the collector only through a further
        // flush.
        tracker.Track(HXEvent::kHomeShow);
    }
    // Shutdown sent nothing more; the home-show event went to the staging file instead.
    EXPECT_EQ(1u, server_.RequestCount());
    const std::string staged = ReadFile(StagingFile());
    EXPECT_NE(std::string::npos, staged.find(HXEvent::kHomeShow));
}

TEST(HXAnalyticsStaging, KeepsOnlyWholeRecordsAndTheNewest)
{
    // Only lines that parse as a JSON object with an event member are records, and they come back
    // verbatim in file order. The unterminated last line is dropped. With a limit of 2, the newest
    // two of a, b and c are kept.
    const std::string text = "{\"event\":\"a\"}\n"
                             "not json\n"
                             "{\"event\":\"b\",\"time\":1}\n"
                             "[1,2]\n"
                             "{\"type\":\"track\"}\n"
                             "{\"event\":\"c\"}\n"
                             "{\"event\":\"d\"";
    const auto records = HXAnalytics::ParseStaging(text, 2);
    EXPECT_EQ((std::deque<std::string>{"{\"event\":\"b\",\"time\":1}", "{\"event\":\"c\"}"}),
              records);
}

} // namespace
