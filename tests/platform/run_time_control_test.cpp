// Control commands that change what the simulated controller grants while
// clients are logged in: the lists, application decisions and failed answers.
#include "platform_testbed.h"
#include "platformsdk.h"

#include <gtest/gtest.h>

namespace {

using namespace platform_test;

// Each test starts with the library initialised on the fixture's data folder and alice logged in
// through the public API, so control commands act on a live session.
class RunTimeControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Init has to succeed before the callback is set and the login sent. An ASSERT failure in
        // SetUp stops the test body from running.
        ASSERT_EQ(0, QRVSDPInit(controller_.DataFolder().c_str(), 0));
        ASSERT_EQ(0, QRVSDPSetEventCallBack(&EventLog::Callback, &events_));
        ASSERT_EQ(0, QRVSDPLogin(0, LoginText(controller_.Port(), "alice", "alice-pw").c_str()));
        // The access key is the text of the first event 10. NextStep(2) then waits for login step
        // 2, so every test begins after the login has finished.
        access_key_ = events_.NextCode(10).text;
        events_.NextStep(2);
    }

    // Fini runs after each test, so each test gets its own Init and login.
    void TearDown() override { QRVSDPFini(); }

    std::string Control(const std::string &line) { return controller_.Control(line); }

    // The text of a resource request (kind 5, 7, 8) with alice's identity.
    std::string Request(const std::string &command, const std::string &more = std::string())
    {
        // more is spliced in after the access key and before the closing brace, so it must start
        // with a comma, as in ",\"resid\":[\"r-crm\"]". access_key_ is only set once SetUp has
        // run.
        return RequestText(command, R"({"userid":"u-alice","username":"alice","accesskey":")" +
                                        access_key_ + "\"" + more + "}");
    }

    // Asks the controller for its application list and walks indexes 0 to count-1. It returns the
    // status of the first entry whose resid matches, or "gone" when none does; the approval test
    // relies on "gone" once a resource is granted.
    std::string Status(const std::string &resid)
    {
        const std::string answer = Control(R"({"cmd":"applications"})");
        const int count = JsonArraySizeAt(answer, "applications");
        for (int index = 0; index < count; ++index) {
            const std::string at = "applications." + std::to_string(index);
            if (JsonStringAt(answer, at + ".resid") == resid) {
                return JsonStringAt(answer, at + ".status");
            }
        }
        return "gone";
    }

    ControllerFixture controller_;
    EventLog events_;
    std::string access_key_;
};

TEST_F(RunTimeControlTest, ReplacedListsArePushedToLoggedInSessions)
{
    // Replacing the resource list answers with how many logged-in sessions got the push, which is
    // 1 here because only alice is logged in.
    EXPECT_EQ(1, JsonIntAt(Control(R"({"cmd":"resources","resapplyauth":false,"resources":[)"
                                   R"({"resid":"r-mail","name":"Mail"},{"resid":"r-git"}]})"),
                           "sessions"));
    // The pushed list keeps the order of the control command, so r-git is at index 1.
    const std::string resources = events_.NextAnswer("resource").text;
    EXPECT_EQ(2, JsonArraySizeAt(resources, "content.services"));
    EXPECT_EQ("r-git", JsonStringAt(resources, "content.services.1.resid"));
    // Each user's own common flags go with the list.
    EXPECT_TRUE(JsonBoolAt(resources, "content.services.0.common"));
    EXPECT_FALSE(JsonBoolAt(resources, "content.resapplyauth"));

    Control(R"({"cmd":"groups","groups":[{"groupid":"g1","groupname":"A"},{"groupid":"g2"}]})");
    EXPECT_EQ("g2",
              JsonStringAt(events_.NextAnswer("resgroup").text, "content.resgroups.1.groupid"));

    // The status "1" given in the control command comes through unchanged in the visibleres push.
    Control(R"({"cmd":"visible_resources","resources":[{"resid":"r-bi","status":"1"}]})");
    const std::string visible = events_.NextAnswer("visibleres").text;
    EXPECT_EQ(1, JsonArraySizeAt(visible, "content.resources"));
    EXPECT_EQ("1", JsonStringAt(visible, "content.resources.0.status"));

    // A later login gets the new groups with the other pushes.
    ASSERT_EQ(0, QRVSDPLogin(0, LoginText(controller_.Port(), "alice", "alice-pw").c_str()));
    // The second login is pushed the two-group list set by the groups command above, not the
    // groups alice saw at first.
    EXPECT_EQ(2, JsonArraySizeAt(events_.NextAnswer("resgroup").text, "content.resgroups"));
}

TEST_F(RunTimeControlTest, ListsTooLongForOneControlLineComeFromAFile)
{
    // Ten thousand entries, each with resid, name, groupid and link, give a list over 64 KiB. The
    // ASSERT below checks that size before the list is passed by file path.
    constexpr int kCount = 10000;
    std::string list = "[";
    for (int index = 0; index < kCount; ++index) {
        // Only the first entry goes without a leading comma, which keeps the text a valid JSON
        // array.
        list += (index == 0 ? "" : ",") + std::string(R"({"resid":"r-)") + std::to_string(index) +
                R"(","name":"Resource )" + std::to_string(index) +
                R"(","groupid":"g1","link":"http://127.0.0.1:1/)" + std::to_string(index) + "\"}";
    }
    list += "]";
    TempFolder folder;
    const std::string file = folder.Path() + "/resources.json";
    WriteFile(file, list);
    ASSERT_GT(list.size(), 64u * 1024u);

    // The control line carries only the file path. The pushed list must hold all 10000 entries,
    // with "r-9999" at index 9999.
    EXPECT_TRUE(JsonBoolAt(Control(R"({"cmd":"resources","file":")" + file + "\"}"), "ok"));
    const std::string pushed = events_.NextAnswer("resource").text;
    EXPECT_EQ(kCount, JsonArraySizeAt(pushed, "content.services"));
    EXPECT_EQ("r-9999", JsonStringAt(pushed, "content.services.9999.resid"));
}

TEST_F(RunTimeControlTest, ApplicationsMoveThroughApplyRefuseReapplyAndApproval)
{
    Control(R"({"cmd":"visible_resources","resources":[{"resid":"r-crm","name":"CRM"}]})");
    events_.NextAnswer("visibleres");
    // A resource that has only been made visible shows status "0" in the application list.
    EXPECT_EQ("0", Status("r-crm"));

    // An applyres request sent as kind 8 with type "0" gets result 100 and moves the status from
    // "0" to "1".
    ASSERT_EQ(
        0, QRVSDPSendRequest(8, Request("applyres", R"(,"resid":["r-crm"],"type":"0")").c_str()));
    EXPECT_EQ(100, JsonIntAt(events_.NextAnswer("applyres").text, "result"));
    EXPECT_EQ("1", Status("r-crm"));

    // Refusing sets the status to "2". A second applyres, sent as kind 7 with type "1", brings it
    // back to "1".
    EXPECT_TRUE(JsonBoolAt(Control(R"({"cmd":"decide","resid":"r-crm","approve":false})"), "ok"));
    EXPECT_EQ("2", Status("r-crm"));
    ASSERT_EQ(
        0, QRVSDPSendRequest(7, Request("applyres", R"(,"resid":["r-crm"],"type":"1")").c_str()));
    events_.NextAnswer("applyres");
    EXPECT_EQ("1", Status("r-crm"));

    // Approval grants the resource: it leaves the list to apply from.
    EXPECT_TRUE(JsonBoolAt(Control(R"({"cmd":"decide","resid":"r-crm","approve":true})"), "ok"));
    // Once approved, r-crm leaves the application list and Status returns "gone". It then shows up
    // at index 2 of alice's resources, after the two entries already there.
    EXPECT_EQ("gone", Status("r-crm"));
    ASSERT_EQ(0, QRVSDPSendRequest(5, Request("resource").c_str()));
    const std::string granted = events_.NextAnswer("resource").text;
    EXPECT_EQ("r-crm", JsonStringAt(granted, "content.services.2.resid"));
}

TEST_F(RunTimeControlTest, FailedAnswersAreSentAsOftenAsAskedAndChangeNothing)
{
    // A fail_answer with no result or times makes only the next addcomresV2 answer fail. That
    // answer has result 101 and the given comment, and the repeat below gets 100 again.
    EXPECT_TRUE(JsonBoolAt(Control(R"({"cmd":"fail_answer","command":"addcomresV2",)"
                                   R"("comment":"常用资源已满"})"),
                           "ok"));
    const std::string add = RequestText("addcomresV2", R"({"userid":"u-alice","resid":["r-oa"]})");
    ASSERT_EQ(0, QRVSDPSendRequest(4, add.c_str()));
    const std::string refused = events_.NextAnswer("addcomresV2").text;
    EXPECT_EQ(101, JsonIntAt(refused, "result"));
    EXPECT_EQ("常用资源已满", JsonStringAt(refused, "comment"));
    ASSERT_EQ(0, QRVSDPSendRequest(5, Request("resource").c_str()));
    // The refused add leaves the common flag of the second service false.
    EXPECT_FALSE(JsonBoolAt(events_.NextAnswer("resource").text, "content.services.1.common"));
    ASSERT_EQ(0, QRVSDPSendRequest(4, add.c_str()));
    EXPECT_EQ(100, JsonIntAt(events_.NextAnswer("addcomresV2").text, "result"));

    // With result 500 and times 2, exactly two applyres answers fail. The loop then expects 500,
    // 500 and finally 100, in that order.
    Control(R"({"cmd":"fail_answer","command":"applyres","result":500,"times":2})");
    const std::string apply = Request("applyres", R"(,"resid":["r-crm"],"type":"0")");
    for (int expected : {500, 500, 100}) {
        ASSERT_EQ(0, QRVSDPSendRequest(8, apply.c_str()));
        EXPECT_EQ(expected, JsonIntAt(events_.NextAnswer("applyres").text, "result"));
    }
}

TEST_F(RunTimeControlTest, MalformedRunTimeCommandsAreRefusedWithTheirReason)
{
    struct Case {
        const char *command;
        const char *error_part;
    };
    // Each case pairs a malformed command with text its error must contain. The decide with
    // approve true is refused because nothing waits for approval in a fresh test. The /dev/zero
    // file must be refused by name rather than read without end.
    const Case cases[] = {
        {R"({"cmd":"resources"})", "\"resources\" (an array) or \"file\""},
        {R"({"cmd":"resources","resources":[{"name":"x"}]})", "[0].resid is required"},
        {R"({"cmd":"resources","file":"/nonexistent/list.json"})", "/nonexistent/list.json"},
        {R"({"cmd":"resources","file":"/dev/zero"})", "/dev/zero"}, // never ends
        {R"({"cmd":"groups","groups":[{"groupname":"x"}]})", "\"groupid\""},
        {R"({"cmd":"visible_resources","resources":[7]})", "[0] must be an object"},
        {R"({"cmd":"decide","resid":"r-crm","approve":true})", "waiting for approval"},
        {R"({"cmd":"decide","resid":"r-crm"})", "\"approve\""},
        {R"({"cmd":"fail_answer","command":"resource"})", "applyres"},
        {R"({"cmd":"fail_answer","command":"applyres","result":100})", "failing"},
    };
    for (const Case &c : cases) {
        const std::string answer = Control(c.command);
        // The command, and on an error mismatch also the answer, are streamed into the failure
        // message so the failing case can be identified.
        EXPECT_FALSE(JsonBoolAt(answer, "ok")) << c.command;
        EXPECT_NE(std::string::npos, JsonStringAt(answer, "error").find(c.error_part))
            << c.command << " -> " << answer;
    }
    // A refused list leaves the one in place.
    ASSERT_EQ(0, QRVSDPSendRequest(5, Request("resource").c_str()));
    // The list alice had at login still has its two entries, so none of the refused resources
    // commands replaced it.
    EXPECT_EQ(2, JsonArraySizeAt(events_.NextAnswer("resource").text, "content.services"));
}

} // namespace
