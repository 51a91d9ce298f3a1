// Decoding the two largest answers the controller sends, against a bare cJSON
// parse of the same text in the same run. Prints each decode as a ratio to
// its parse after the usual table.
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include <map>
#include <string>
#include <vector>

#include "hxprotocolpacket.h"
#include "ratio_reporter.h"

namespace {

// Each synthetic answer holds this many entries, so every decode and its bare parse run over lists
// of the same length.
const int kEntries = 10000;

// Builds one resource answer as a single JSON text: a header with result 100, then a content
// object whose services array holds kEntries objects. Fields vary with the index i: groupid cycles
// over 40 values (i % 40), common is true only when i is a multiple of 7, and issso only when i is
// a multiple of 3. For example, i = 21 gives grp-21 with both flags true.
std::string ResourceAnswer()
{
    std::string text = R"({"command":"resource","result":100,"nextcmd":"","comment":"成功",)"
                       R"("content":{"resapplyauth":true,"services":[)";
    for (int i = 0; i < kEntries; ++i) {
        const std::string n = std::to_string(i);
        // Puts a comma before every entry but the first, so the array stays valid JSON.
        text += (i ? "," : "");
        text += R"({"resid":"res-)" + n + R"(","name":"业务系统 )" + n + R"(","groupid":"grp-)" +
                std::to_string(i % 40) +
                R"(","mark":"办公","icon":"https://ctrl.example.cn/icon/)" + n +
                R"(.png","link":"https://app)" + n + R"(.example.cn/index","common":)" +
                (i % 7 ? "false" : "true") + R"(,"appcode":"app)" + n +
                R"(","ssourl":"https://sso.example.cn/login?app=)" + n + R"(","issso":)" +
                (i % 3 ? "false" : "true") + "}";
    }
    // Closes the services array, the content object and the root object, in that order.
    return text + "]}}";
}

// Here content is an array directly. bind is true on odd i, userid cycles over 500 values, and
// online is "on" only when i % 4 == 0. The ip's middle parts come from i / 256 % 256 and i % 256,
// so i = 300 gives 10.1.44.7.
std::string DeviceListAnswer()
{
    std::string text = R"({"command":"devicelist","result":100,"nextcmd":"","comment":"成功",)"
                       R"("content":[)";
    for (int i = 0; i < kEntries; ++i) {
        const std::string n = std::to_string(i);
        text += (i ? "," : "");
        text += R"({"name":"办公电脑-)" + n + R"(","entityid":"6f1c2b7e-)" + n +
                R"(","enable":true,"bind":)" + (i % 2 ? "true" : "false") + R"(,"userid":"u-)" +
                std::to_string(i % 500) + R"(","ip":"10.)" + std::to_string(i / 256 % 256) + "." +
                std::to_string(i % 256) +
                R"(.7","mac":"00:1a:2b:3c:4d:5e","osverion":"UOS 20 1060",)"
                R"("logintime":"2024-03-01 09:00:00","online":")" +
                (i % 4 ? "off" : "on") + R"(","platform":"linux"})";
    }
    return text + "]}";
}

// Both texts are built once, on the first call, through a function-local static. Text generation
// therefore stays outside every timed loop, and a parse and a decode of the same name read the
// very same string. at() throws std::out_of_range for any name other than the two keys.
const std::string &Answer(const std::string &name)
{
    static const std::map<std::string, std::string> answers = {
        {"resource", ResourceAnswer()},
        {"devicelist", DeviceListAnswer()},
    };
    return answers.at(name);
}

// This is the baseline: a cJSON parse and free of the whole text on each iteration, with no fields
// taken out.
void BareParse(benchmark::State &state, const std::string &name)
{
    const std::string &text = Answer(name);
    for (auto _ : state) {
        cJSON *root = cJSON_Parse(text.c_str());
        benchmark::DoNotOptimize(root);
        cJSON_Delete(root);
    }
    // Reporting bytes per iteration over the whole text puts the parse rows and the decode rows on
    // the same throughput scale.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void DecodeResources(benchmark::State &state)
{
    const std::string &text = Answer("resource");
    for (auto _ : state) {
        // The outputs are fresh on each iteration, so every decode fills an empty vector and the
        // cost of growing it is timed.
        bool applyAuth = false;
        std::vector<ResourceInfo> resources;
        HXProtocolPacket::Decode_Resources(text, applyAuth, resources);
        benchmark::DoNotOptimize(resources.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void DecodeDevices(benchmark::State &state)
{
    const std::string &text = Answer("devicelist");
    for (auto _ : state) {
        std::vector<DeviceInfo> devices;
        HXProtocolPacket::Decode_DeviceList(text, devices);
        benchmark::DoNotOptimize(devices.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The names registered here ("BareParse/resource", "DecodeResources", and so on) are the strings
// main hands to RatioReporter. Renaming either side breaks the pairing.
BENCHMARK_CAPTURE(BareParse, resource, std::string("resource"))->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeResources)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BareParse, devicelist, std::string("devicelist"))->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeDevices)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // In each triple the second name is the bare parse and the third is the decode, matching the
    // names registered above.
    RatioReporter reporter({{"resource decode/parse", "BareParse/resource", "DecodeResources"},
                            {"devicelist decode/parse", "BareParse/devicelist", "DecodeDevices"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
