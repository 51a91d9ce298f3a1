// The simulator's passes for real gateways: what it makes for a gateway, and
// that the tunnel answer it gives a session opens exactly the scenario's
// resources at a running gateway.
#include "answer_content.h"
#include "gateway_passes.h"
#include "gateway_server.h"
#include "gateway_ticket.h"
#include "gateway_watch.h"
#include "json_value.h"
#include "private_folder.h"
#include "scenario.h"
#include "test_files.h"
#include "test_http_server.h"
#include "thread_signals.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using controller_sim::GatewayPasses;

// Milliseconds allowed for each knock and each flow opening at the test gateway.
constexpr int kTimeoutMs = 3000;

class GatewayPassesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hxwire::BlockSigpipe();
        std::string error;
        ASSERT_TRUE(
            controller_sim::PrepareGatewayFolder(gateway_folder_, "127.0.0.1", grant_key_, &error))
            << error;
        auto folder = controller_sim::PrivateFolder::Open(gateway_folder_, &error);
        ASSERT_TRUE(folder) << error;
        hxgate::GatewayKeys keys;
        std::string secret;
        ASSERT_TRUE(folder->Read("cert.pem", &keys.certificate_pem, &error) &&
                    folder->Read("key.pem", &keys.private_key_pem, &error) &&
                    folder->Read("knock.key", &keys.knock_key_pem, &error) &&
                    folder->Read("knock.secret", &keys.knock_secret, &error) &&
                    folder->Read("gateway.secret", &secret, &error) &&
                    folder->Read("controller.pub", &keys.controller_public_pem, &error))
            << error;
        // The last character of both secret files is dropped, so the knock secret and the hex
        // handed to KnockKeyFromHex hold only the value itself.
        keys.knock_secret.pop_back();
        secret.pop_back();
        ASSERT_TRUE(hxwire::KnockKeyFromHex(secret, &keys.gateway_secret));
        // Default settings; the log callback throws every line away.
        server_ = std::make_unique<hxgate::GatewayServer>(hxgate::GatewaySettings(),
                                                          [](const std::string &) {});
        ASSERT_TRUE(server_->Open(keys, &error)) << error;
        // Run blocks until Stop, so it gets its own thread; TearDown stops and joins it.
        thread_ = std::thread([this] { server_->Run(); });

        scenario_.controller.grant_key = grant_key_;
        // Gateway 0 is only a name, with no listen address or folder; gateway 1 points at the
        // running server and grants only the web server's port over TCP.
        controller_sim::ScenarioGateway named;
        named.gwhost = "192.0.2.1:443";
        controller_sim::ScenarioGateway real;
        real.gwhost = "127.0.0.1";
        real.listen = "127.0.0.1:" + std::to_string(server_->Port());
        real.folder = gateway_folder_;
        real.resources = {"127.0.0.1:" + std::to_string(web_.port()) + "/tcp"};
        scenario_.gateways = {named, real};
    }

    void TearDown() override
    {
        // WatchReportsWhatTheGatewayItselfAnswers already stops and joins the server, so a second
        // Stop and join are skipped.
        if (thread_.joinable()) {
            server_->Stop();
            thread_.join();
        }
    }

    // The gateway entries of the tunnel answer a session gets.
    hxwire::JsonPtr AnswerGateways(const GatewayPasses &passes)
    {
        // The lambda adds the passes for user alice, session s-1, at the current time to the
        // answer's gateways array.
        hxwire::JsonPtr answer =
            hxwire::ParseJson(controller_sim::TunnelAnswerText(scenario_, [&](cJSON *gateways) {
                passes.AddTo(gateways, "alice", "s-1", time(nullptr));
            }));
        // The array is detached so it stays alive after the parsed answer is freed; the returned
        // pointer then owns it.
        return hxwire::JsonPtr(cJSON_DetachItemFromObjectCaseSensitive(answer.get(), "gateways"));
    }

    hx_test::TempFolder temp_;
    // These initialisers use temp_, so temp_ must stay declared above them: members are
    // initialised in declaration order.
    const std::string gateway_folder_ = temp_.Path() + "/gateway";
    const std::string grant_key_ = temp_.Path() + "/controller/grant.key";
    hx_test::TestHttpServer web_;
    controller_sim::Scenario scenario_;
    std::unique_ptr<hxgate::GatewayServer> server_;
    std::thread thread_;
};

TEST_F(GatewayPassesTest, AnswerOpensTheScenariosResourcesAtTheGateway)
{
    std::string error;
    const std::unique_ptr<GatewayPasses> passes = GatewayPasses::Load(scenario_, &error);
    ASSERT_TRUE(passes) << error;
    const hxwire::JsonPtr gateways = AnswerGateways(*passes);
    ASSERT_EQ(cJSON_GetArraySize(gateways.get()), 2);
    hxgate::GatewayTicket ticket;
    // A gateway that is only a name gets no pass.
    EXPECT_FALSE(hxgate::ReadGatewayTicket(cJSON_GetArrayItem(gateways.get(), 0), &ticket, &error));
    ASSERT_TRUE(hxgate::ReadGatewayTicket(cJSON_GetArrayItem(gateways.get(), 1), &ticket, &error))
        << error;
    // The index is the gateway's position in the scenario, 1 for the real one.
    EXPECT_EQ(ticket.index, 1);
    EXPECT_EQ(ticket.pass.session, "s-1");
    ASSERT_EQ(ticket.resources.size(), 1u);

    const std::string trust = temp_.Path() + "/gateway-ca.pem";
    // MakeGatewayClientContext takes a file path, so the ticket's CA is written out first.
    hx_test::WriteFile(trust, ticket.ca_pem);
    hxwire::SslCtxPtr context = hxgate::MakeGatewayClientContext(trust, &error);
    ASSERT_TRUE(context) << error;
    // The gateway is knocked before any flow is opened.
    ASSERT_TRUE(hxgate::KnockGateway(ticket.target, ticket.pass, kTimeoutMs, &error)) << error;
    hxgate::Destination web;
    ASSERT_TRUE(hxgate::ParseDestination("127.0.0.1:" + std::to_string(web_.port()), &web, &error));
    hxgate::FlowAnswer answer = hxgate::FlowAnswer::kBusy;
    EXPECT_TRUE(hxgate::OpenFlow(context.get(), ticket.target, ticket.pass,
                                 hxgate::FlowProtocol::kTcp, web, kTimeoutMs, &answer, &error))
        << error;
    // One port past the granted one lies outside the resource list, for example 8081 when the web
    // server is on 8080, so the gateway must answer kOutsideGrant.
    web.port = static_cast<uint16_t>(web.port + 1);
    EXPECT_FALSE(hxgate::OpenFlow(context.get(), ticket.target, ticket.pass,
                                  hxgate::FlowProtocol::kTcp, web, kTimeoutMs, &answer, &error));
    EXPECT_EQ(answer, hxgate::FlowAnswer::kOutsideGrant);
}

TEST_F(GatewayPassesTest, TicketSurvivesBeingWrittenBack)
{
    std::string error;
    const std::unique_ptr<GatewayPasses> passes = GatewayPasses::Load(scenario_, &error);
    ASSERT_TRUE(passes) << error;
    const hxwire::JsonPtr gateways = AnswerGateways(*passes);
    hxgate::GatewayTicket first;
    ASSERT_TRUE(hxgate::ReadGatewayTicket(cJSON_GetArrayItem(gateways.get(), 1), &first, &error));
    // Writing a ticket back to JSON and reading it again must give the same JSON.
    const hxwire::JsonPtr again = hxwire::ParseJson(hxgate::GatewayTicketJson(first));
    hxgate::GatewayTicket second;
    ASSERT_TRUE(hxgate::ReadGatewayTicket(again.get(), &second, &error)) << error;
    EXPECT_EQ(hxgate::GatewayTicketJson(second), hxgate::GatewayTicketJson(first));
}

TEST_F(GatewayPassesTest, RefusesToStartWithoutWhatRealGatewaysNeed)
{
    // Each case breaks one input and names a word the error must contain.
    struct Case {
        const char *name;
        std::string grant_key;
        std::string folder;
        const char *reason;
    } cases[] = {
        {"no grant key", "", gateway_folder_, "grant_key"},
        {"grant key unreadable", temp_.Path() + "/none.key", gateway_folder_, "grant_key"},
        {"folder missing", grant_key_, temp_.Path() + "/no-such-folder/inner", "gateway 1"},
    };
    for (const Case &c : cases) {
        // A copy is changed, so the fixture's scenario stays intact for the next case.
        controller_sim::Scenario scenario = scenario_;
        scenario.controller.grant_key = c.grant_key;
        scenario.gateways[1].folder = c.folder;
        std::string error;
        EXPECT_FALSE(GatewayPasses::Load(scenario, &error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
}

TEST_F(GatewayPassesTest, WatchReportsWhatTheGatewayItselfAnswers)
{
    std::string error;
    const std::unique_ptr<GatewayPasses> passes = GatewayPasses::Load(scenario_, &error);
    ASSERT_TRUE(passes) << error;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<size_t, bool>> reports;
    // Probes every 50 ms; each report is stored under the mutex and wakes any waiter.
    controller_sim::GatewayWatch watch(
        passes->Probes(),
        [&](size_t index, bool up) {
            std::lock_guard<std::mutex> lock(mutex);
            reports.emplace_back(index, up);
            changed.notify_all();
        },
        std::chrono::milliseconds(50));
    // Waits up to 5 seconds for at least count reports.
    const auto reported = [&](size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5),
                                [&] { return reports.size() >= count; });
    };
    ASSERT_TRUE(reported(1));
    // The first report comes while the server runs; stopping it must bring a second, down report.
    server_->Stop();
    thread_.join();
    ASSERT_TRUE(reported(2));
    std::lock_guard<std::mutex> lock(mutex);
    // Only the real gateway is watched, and only its changes are reported.
    const std::vector<std::pair<size_t, bool>> expected = {{1, true}, {1, false}};
    EXPECT_EQ(reports, expected);
}

TEST(GatewayTicket, RefusesEntriesOutOfRange)
{
    struct Case {
        const char *entry;
        const char *quoted;
    } cases[] = {
        {R"({"index":0,"up":true})", "address"},
        {R"({"index":-1})", "index"},
        {R"({"index":0,"address":"gw.example","ca":"x","knock_key":"00","knock_secret":"s","key":"00","grant":"00","port":1})",
         "address"},
        {R"({"index":0,"address":"10.0.0.1","ca":"x","knock_key":"00","knock_secret":"s","key":"00","grant":"00","port":0})",
         "port"},
        {R"({"index":0,"address":"10.0.0.1","ca":"x","knock_key":"00","knock_secret":"s","key":"00","grant":"00","port":443})",
         "knock_key"},
    };
    // Each entry is refused, and the error must name the offending key in double quotes, for
    // example an address given as a name instead of an IP, or port 0.
    for (const Case &c : cases) {
        const hxwire::JsonPtr entry = hxwire::ParseJson(c.entry);
        hxgate::GatewayTicket ticket;
        std::string error;
        EXPECT_FALSE(hxgate::ReadGatewayTicket(entry.get(), &ticket, &error)) << c.entry;
        EXPECT_NE(error.find(std::string("\"") + c.quoted + "\""), std::string::npos) << error;
    }
}

TEST(GatewayScenario, RealGatewaysNeedBothPlaceAndFolderAndValidResources)
{
    struct Case {
        const char *gateway;
        const char *problem; // empty: accepted
    } cases[] = {
        {R"({"gwhost":"a"})", ""},
        {R"({"gwhost":"a","listen":"10.0.0.1:443","folder":"gw","resources":["10.1.0.0/16:80/tcp"]})",
         ""},
        {R"({"gwhost":"a","listen":"10.0.0.1:443"})", "folder"},
        {R"({"gwhost":"a","folder":"gw"})", "listen"},
        {R"({"gwhost":"a","listen":"gw.example:443","folder":"gw"})", "listen"},
        {R"({"gwhost":"a","listen":"10.0.0.1:443","folder":"gw","resources":["10.1.0.0/33"]})",
         "resources"},
    };
    // Name-only gateways load; a real one needs both listen and folder, listen must be a numeric
    // address, and a /33 prefix is refused.
    for (const Case &c : cases) {
        controller_sim::Scenario scenario;
        std::string error;
        const bool loaded = controller_sim::LoadScenario(
            std::string(R"({"users":[{"user":"a","password":"b"}],"gateways":[)") + c.gateway +
                "]}",
            "/base", &scenario, &error);
        // An empty problem means the gateway must load.
        if (*c.problem == '\0') {
            ASSERT_TRUE(loaded) << c.gateway << ": " << error;
            if (!scenario.gateways[0].folder.empty()) {
                // A relative folder is resolved against the base, so gw becomes /base/gw.
                EXPECT_EQ(scenario.gateways[0].folder, "/base/gw");
            }
        } else {
            EXPECT_FALSE(loaded) << c.gateway;
            EXPECT_NE(error.find(c.problem), std::string::npos) << error;
        }
    }
}

} // namespace
