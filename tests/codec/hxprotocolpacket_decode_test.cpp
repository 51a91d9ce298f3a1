/*
 * Tests the HXProtocolPacket decoders that turn controller answers in JSON into records. An answer
 * carries an envelope of command, result, nextcmd and comment, with its data mostly under
 * "content". Decode_ResponseHeader passes only results 100 and 110 and logs every other result.
 * The decoders that call it leave their outputs untouched when it fails. List decoders append one
 * fresh record per array element, and a value of the wrong JSON kind counts as absent, so its
 * field keeps its default.
 */
#include "hxprotocolpacket.h"

#include <clocale>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>

#include "logcapture.h"

using namespace HXProtocolPacket;

// ---- Envelope ----------------------------------------------------------------

TEST(DecodeHeader, PassesOnlyResults100And110)
{
    // result must be the integer 100 or 110. With 101 the value is still stored, but a missing
    // result, the text "100", the fraction 100.5 and non-JSON all leave result at 0.
    const struct {
        const char *text;
        bool passes;
        int32_t result;
    } cases[] = {
        {R"({"command":"devicelist","result":100,"nextcmd":"","comment":"ok"})", true, 100},
        {R"({"command":"access","result":110,"nextcmd":"otp","comment":"需要二次认证"})", true,
         110},
        {R"({"command":"devicelist","result":101,"comment":"failed"})", false, 101},
        {R"({"command":"devicelist","comment":"no result"})", false, 0},
        {R"({"command":"devicelist","result":"100"})", false, 0},
        {R"({"command":"devicelist","result":100.5})", false, 0},
        {R"(<html>502 Bad Gateway</html>)", false, 0},
    };
    for (const auto &c : cases) {
        ResponseHeader header;
        EXPECT_EQ(c.passes, Decode_ResponseHeader(c.text, header)) << c.text;
        EXPECT_EQ(c.result, header.result) << c.text;
    }

    // The other envelope fields are copied as text; they are checked here on a header that passes.
    ResponseHeader header;
    Decode_ResponseHeader(R"({"command":"access","result":110,"nextcmd":"otp","comment":"c"})",
                          header);
    EXPECT_EQ("access", header.command);
    EXPECT_EQ("otp", header.nextcmd);
    EXPECT_EQ("c", header.comment);
}

TEST(DecodeHeader, FailureIsLoggedToSdkThenApp)
{
    // Created before the decode, so it collects the records that decode writes.
    LogCapture capture;
    ResponseHeader header;
    Decode_ResponseHeader(R"({"command":"devicelist","result":200,"comment":"用户未登录"})",
                          header);

    const auto records = capture.Records();
    // One failed header logs the same error twice, first under category "sdk" and then "app". Each
    // line starts with the source file and function and ends with the command and the comment.
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("sdk", records[0].category);
    EXPECT_EQ("app", records[1].category);
    for (const auto &record : records) {
        EXPECT_EQ(log4cpp::Priority::ERROR, record.priority);
        EXPECT_EQ(0u, record.message.find("<hxprotocolpacket.cpp:Decode_ResponseHeader:"))
            << record.message;
        const std::string tail = ">command devicelist,用户未登录";
        ASSERT_GE(record.message.size(), tail.size());
        EXPECT_EQ(tail, record.message.substr(record.message.size() - tail.size()));
    }

    // Checked decoders log the same line once per answer.
    std::vector<DeviceInfo> devices;
    // Result 200 fails this decoder's header check too, so the two records from above become four.
    Decode_DeviceList(R"({"command":"devicelist","result":200,"comment":"x"})", devices);
    EXPECT_EQ(4u, capture.Records().size());
}

// Each decoder that checks the header keeps its output when the check fails,
// whether the controller refused or the text is not JSON at all.
TEST(DecodeHeader, CheckedDecodersLeaveTheirOutputAloneOnFailure)
{
    // Each entry presets its output with a marker and returns true only if the decoder failed and
    // the marker survived.
    const std::map<std::string, std::function<bool(const std::string &)>> decoders = {
        {"resgroup",
         [](const std::string &text) {
             std::vector<ResourceGroup> out(1);
             return !Decode_ResourceGroups(text, out) && out.size() == 1;
         }},
        {"menu",
         [](const std::string &text) {
             std::vector<MenuItem> out(1);
             return !Decode_Menus(text, out) && out.size() == 1;
         }},
        {"devicelist",
         [](const std::string &text) {
             std::vector<DeviceInfo> out(1);
             return !Decode_DeviceList(text, out) && out.size() == 1;
         }},
        {"watermark",
         [](const std::string &text) {
             WatermarkConfig out;
             out.size = 9;
             return !Decode_Watermark(text, out) && out.size == 9;
         }},
        {"resource",
         [](const std::string &text) {
             bool apply = true;
             std::vector<ResourceInfo> out(1);
             // Decode_Resources also has to keep its separate apply flag at the caller's true.
             return !Decode_Resources(text, apply, out) && apply && out.size() == 1;
         }},
        {"autoopen",
         [](const std::string &text) {
             AutoOpenConfig out{"keep", "keep"};
             return !Decode_AutoOpen(text, out) && out.type == "keep";
         }},
        {"sharedkey",
         [](const std::string &text) {
             std::string out = "keep";
             return !Decode_SharedKey(text, out) && out == "keep";
         }},
        {"offline",
         [](const std::string &text) {
             DeviceOpResult out{7, "keep"};
             // Both fields are preset, since this decoder fills result as well as entityid on
             // success.
             return !Decode_DeviceOffline(text, out) && out.result == 7 && out.entityid == "keep";
         }},
        {"softwaresite",
         [](const std::string &text) {
             std::vector<SoftwareInfo> out(1);
             return !Decode_SoftwareList(text, out) && out.size() == 1;
         }},
        {"appcollection",
         [](const std::string &text) {
             std::vector<AppInfo> out(1);
             return !Decode_AppCollection(text, out) && out.size() == 1;
         }},
        {"visibleres",
         [](const std::string &text) {
             std::vector<ResourceInfo> out(1);
             return !Decode_VisibleResources(text, out) && out.size() == 1;
         }},
        {"token",
         [](const std::string &text) {
             std::string out = "keep";
             return !Decode_Token(text, out) && out == "keep";
         }},
    };
    for (const auto &decoder : decoders) {
        // Result 201 fails the header, while content holds data each decoder could read. A decoder
        // that filled its output before checking the header would therefore lose its marker.
        const std::string refused =
            R"({"command":")" + decoder.first +
            R"(","result":201,"comment":"拒绝","content":{"sharedkey":"s",)"
            R"("resgroups":[{}],"menus":[{}],"services":[{}],"token":"t"}})";
        EXPECT_TRUE(decoder.second(refused)) << decoder.first << " refused";
        // Text that is not JSON must also fail without touching the output.
        EXPECT_TRUE(decoder.second("not json")) << decoder.first << " unparsable";
    }
}

// ---- Lists -------------------------------------------------------------------

TEST(DecodeLists, ElementsArriveInOrderWithFreshDefaults)
{
    // Starts with one record, so the test shows that decoding appends after existing entries
    // instead of replacing them.
    std::vector<GatewayInfo> gateways(1);
    EXPECT_TRUE(Decode_GatewayList(
        R"({"command":"network","result":100,"content":[)"
        R"({"gwhost":"10.8.0.1:4433","gwname":"北京网关"},{"gwhost":"10.9.0.1:4433","state":0}]})",
        gateways));
    ASSERT_EQ(3u, gateways.size()); // appended to what was there
    EXPECT_EQ("北京网关", gateways[1].gwname);
    EXPECT_EQ("10.9.0.1:4433", gateways[2].gwhost);
    EXPECT_EQ("", gateways[2].gwname);
    EXPECT_EQ(kGatewayConnecting, gateways[2].state); // never read from the answer

    std::vector<ResourceGroup> groups;
    EXPECT_TRUE(Decode_ResourceGroups(
        R"({"command":"resgroup","result":100,"content":{"resgroups":[)"
        R"({"groupid":"g1","groupname":"办公"},{"groupid":2,"groupname":"研发"}]}})",
        groups));
    ASSERT_EQ(2u, groups.size());
    EXPECT_EQ("g1", groups[0].groupid);
    EXPECT_EQ("", groups[1].groupid); // a number is not a string
    EXPECT_EQ("研发", groups[1].groupname);

    std::vector<MenuItem> menus;
    EXPECT_TRUE(
        Decode_Menus(R"({"command":"menu","result":100,"content":{"menus":[)"
                     R"({"menuid":3,"menunamezh":"设备","menuname_en":"Devices","sortname":2},)"
                     R"({"menuid":"4","sortname":1.5}]}})",
                     menus));
    ASSERT_EQ(2u, menus.size());
    EXPECT_EQ(3, menus[0].menuid);
    EXPECT_EQ("Devices", menus[0].menuname_en);
    EXPECT_EQ(2, menus[0].sortname);
    // menuid given as the text "4" and sortname given as 1.5 are not integers, so both stay 0.
    EXPECT_EQ(0, menus[1].menuid);
    EXPECT_EQ(0, menus[1].sortname);

    std::vector<SoftwareInfo> software;
    EXPECT_TRUE(Decode_SoftwareList(
        R"({"command":"softwaresite","result":100,"content":{"softwareList":[{"softwareId":"s1",)"
        R"("softwareName":"WPS","softwareInstallName":"wps.deb","softwareSize":"210MB",)"
        R"("softwareVersion":"11.1","softwareIcon":"http://c/i.png","softwarePath":"/opt/wps",)"
        R"("softwareDownload":"http://c/wps.deb"}]}})",
        software));
    ASSERT_EQ(1u, software.size());
    EXPECT_EQ("wps.deb", software[0].softwareInstallName);
    EXPECT_EQ("http://c/wps.deb", software[0].softwareDownload);
    // downloading is not in the answer and starts false in each new record.
    EXPECT_FALSE(software[0].downloading);

    std::vector<AppInfo> apps;
    // Result 110 passes the header check the same way 100 does.
    EXPECT_TRUE(Decode_AppCollection(
        R"({"command":"appcollection","result":110,"content":{"apps":[{"appid":12,"appname":"OA"}]}})",
        apps));
    ASSERT_EQ(1u, apps.size());
    EXPECT_EQ(12, apps[0].appid);
    EXPECT_EQ("OA", apps[0].appname);
}

TEST(DecodeLists, MissingOrMisshapenArraysAppendNothing)
{
    // None of these has a "resgroups" array inside an object "content": content is missing, empty,
    // holds an empty array, holds an object instead of an array, or is itself an array. Each still
    // succeeds and appends nothing.
    const char *const texts[] = {
        R"({"command":"resgroup","result":100})",
        R"({"command":"resgroup","result":100,"content":{}})",
        R"({"command":"resgroup","result":100,"content":{"resgroups":[]}})",
        R"({"command":"resgroup","result":100,"content":{"resgroups":{"groupid":"g"}}})",
        R"({"command":"resgroup","result":100,"content":[{"resgroups":[{"groupid":"g"}]}]})",
    };
    for (const char *text : texts) {
        std::vector<ResourceGroup> groups;
        EXPECT_TRUE(Decode_ResourceGroups(text, groups)) << text;
        EXPECT_TRUE(groups.empty()) << text;
    }
    std::vector<GatewayInfo> gateways;
    // This answer has no result at all yet decoding succeeds, so Decode_GatewayList does not check
    // the header. Empty text still fails.
    EXPECT_TRUE(Decode_GatewayList(R"({"command":"network","content":{"gwhost":"h"}})", gateways));
    EXPECT_FALSE(Decode_GatewayList("", gateways));
    EXPECT_TRUE(gateways.empty());
}

TEST(DecodeLists, DevicesAreOnlineOnlyForTheExactTextOn)
{
    std::vector<DeviceInfo> devices;
    // The answer key "osverion" fills the field osversion. The later elements try "ON", 1, true, "
    // on" and a missing key.
    ASSERT_TRUE(Decode_DeviceList(
        R"({"command":"devicelist","result":100,"content":[)"
        R"({"name":"办公电脑","entityid":"e-1","enable":true,"bind":true,"userid":"u1",)"
        R"("ip":"192.168.1.20","mac":"00:1a:2b:3c:4d:5e","osverion":"UOS 20",)"
        R"("logintime":"2024-03-01 09:00:00","online":"on","platform":"linux"},)"
        R"({"online":"ON"},{"online":1},{"online":true},{"online":" on"},{}]})",
        devices));
    ASSERT_EQ(6u, devices.size());
    const DeviceInfo &first = devices[0];
    EXPECT_EQ("办公电脑", first.name);
    EXPECT_EQ("e-1", first.entityid);
    EXPECT_TRUE(first.enable);
    EXPECT_TRUE(first.bind);
    EXPECT_EQ("u1", first.userid);
    EXPECT_EQ("192.168.1.20", first.ip);
    EXPECT_EQ("00:1a:2b:3c:4d:5e", first.mac);
    EXPECT_EQ("UOS 20", first.osversion);
    EXPECT_EQ("2024-03-01 09:00:00", first.logintime);
    EXPECT_EQ("linux", first.platform);
    EXPECT_TRUE(first.online);
    for (size_t index = 1; index < devices.size(); ++index) {
        EXPECT_FALSE(devices[index].online) << "device " << index;
    }
}

TEST(DecodeLists, ResourcesAndVisibleResourcesShareOneRecord)
{
    bool applyAuth = false;
    std::vector<ResourceInfo> services;
    // common and issso must be JSON booleans. In the second element, 1 and the text "true" leave
    // both false.
    ASSERT_TRUE(Decode_Resources(
        R"({"command":"resource","result":100,"content":{"resapplyauth":true,"services":[)"
        R"({"resid":"r1","name":"OA 系统","groupid":"g1","mark":"办公","icon":"http://c/oa.png",)"
        R"("link":"https://oa.example.cn","common":true,"appcode":"oa","ssourl":"https://sso",)"
        R"("issso":true},{"resid":"r2","common":1,"issso":"true"}]}})",
        applyAuth, services));
    EXPECT_TRUE(applyAuth);
    ASSERT_EQ(2u, services.size());
    EXPECT_EQ("OA 系统", services[0].name);
    EXPECT_EQ("https://oa.example.cn", services[0].link);
    EXPECT_TRUE(services[0].common);
    EXPECT_EQ("oa", services[0].appcode);
    EXPECT_EQ("https://sso", services[0].ssourl);
    EXPECT_TRUE(services[0].issso);
    EXPECT_FALSE(services[1].common);
    EXPECT_FALSE(services[1].issso);

    // Preset to true to show that an absent resapplyauth overwrites the caller's value instead of
    // keeping it.
    applyAuth = true;
    services.clear();
    ASSERT_TRUE(Decode_Resources(R"({"command":"resource","result":100,"content":{}})", applyAuth,
                                 services));
    EXPECT_FALSE(applyAuth); // absent means no

    std::vector<ResourceInfo> visible;
    ASSERT_TRUE(
        Decode_VisibleResources(R"({"command":"visibleres","result":100,"content":{"resources":[)"
                                R"({"resid":"r9","name":"财务","status":"2","msg":"审批中"}]}})",
                                visible));
    ASSERT_EQ(1u, visible.size());
    EXPECT_EQ("2", visible[0].status);
    EXPECT_EQ("审批中", visible[0].msg);
}

TEST(DecodeLists, EachResourceAnswerReadsOnlyItsOwnKeys)
{
    // Every key of both answers on one element: each answer takes the six
    // shared keys and its own, and leaves the other answer's at their defaults.
    const std::string element =
        R"({"resid":"r1","name":"OA","groupid":"g1","mark":"m","icon":"i","link":"l",)"
        R"("common":true,"appcode":"oa","ssourl":"https://sso","issso":true,)"
        R"("status":"2","msg":"审批中"})";
    bool applyAuth = false;
    std::vector<ResourceInfo> services;
    ASSERT_TRUE(Decode_Resources(R"({"command":"resource","result":100,"content":{"services":[)" +
                                     element + "]}}",
                                 applyAuth, services));
    std::vector<ResourceInfo> visible;
    ASSERT_TRUE(Decode_VisibleResources(
        R"({"command":"visibleres","result":100,"content":{"resources":[)" + element + "]}}",
        visible));
    ASSERT_EQ(1u, services.size());
    ASSERT_EQ(1u, visible.size());

    // The six keys checked in this loop are the ones both decoders read.
    for (const ResourceInfo *resource : {&services[0], &visible[0]}) {
        EXPECT_EQ("r1", resource->resid);
        EXPECT_EQ("OA", resource->name);
        EXPECT_EQ("g1", resource->groupid);
        EXPECT_EQ("m", resource->mark);
        EXPECT_EQ("i", resource->icon);
        EXPECT_EQ("l", resource->link);
    }
    EXPECT_TRUE(services[0].common);
    EXPECT_EQ("oa", services[0].appcode);
    EXPECT_EQ("https://sso", services[0].ssourl);
    EXPECT_TRUE(services[0].issso);
    EXPECT_EQ("", services[0].status);
    EXPECT_EQ("", services[0].msg);

    EXPECT_FALSE(visible[0].common);
    EXPECT_EQ("", visible[0].appcode);
    EXPECT_EQ("", visible[0].ssourl);
    EXPECT_FALSE(visible[0].issso);
    EXPECT_EQ("2", visible[0].status);
    EXPECT_EQ("审批中", visible[0].msg);
}

// ---- Single records ------------------------------------------------------------

TEST(DecodeRecords, WatermarkColourIsReadFromRgbaOnly)
{
    // Colours are packed as 0xAARRGGBB, with alpha taken as the fourth component times 255. For
    // example, 0.5 gives 127.5, stored as 0x7F, so red at half alpha is 0x7FFF0000. Out-of-range
    // values clamp: 300 becomes FF, -5 becomes 00, and alpha 2 becomes FF. A nan alpha gives 0.
    const struct {
        const char *color;
        uint32_t argb;
    } cases[] = {
        {"rgba(255, 0, 0, 0.5)", 0x7FFF0000u},
        {"rgba(255,0,0,0.5)", 0x7FFF0000u},
        {"rgba( 16 ,  32, 48,1)", 0x00000000u},   // "," must follow the number directly
        {"rgba(16,\\t32,\\n48, 1)", 0xFF102030u}, // any white space after ","
        {"rgba(1, 2, 3, 0)", 0x00010203u},
        {"rgba(300, -5, 0, 2)", 0xFFFF0000u}, // out of range: clamped, never spilling over
        {"rgba(1, 2, 3, nan)", 0x00010203u},
        {"rgba(1, 2, 3)", 0},
        {"#FF0000", 0},
        {"", 0},
    };
    // color is preset to a non-zero marker, so a colour left unread would show as the marker.
    // Every failed colour must give 0 while the other watermark fields still decode.
    for (const auto &c : cases) {
        const std::string text = std::string(R"({"command":"watermark","result":100,"content":{)") +
                                 R"("switch":true,"username":true,"mobile":false,"email":true,)" +
                                 R"("datetime":true,"type":1,"softtype":2,"size":18,"color":")" +
                                 c.color + "\"}}";
        WatermarkConfig watermark;
        watermark.color = 0xDEADBEEF;
        ASSERT_TRUE(Decode_Watermark(text, watermark)) << c.color;
        EXPECT_EQ(c.argb, watermark.color) << c.color;
        EXPECT_TRUE(watermark.switchOn);
        EXPECT_TRUE(watermark.username);
        EXPECT_FALSE(watermark.mobile);
        EXPECT_TRUE(watermark.email);
        EXPECT_TRUE(watermark.datetime);
        EXPECT_EQ(1, watermark.type);
        EXPECT_EQ(2, watermark.softtype);
        EXPECT_EQ(18, watermark.size);
    }
}

TEST(DecodeRecords, WatermarkColourIgnoresTheUsersNumberLocale)
{
    // Switches LC_NUMERIC to the first installed locale that uses a decimal comma. Under it, a
    // locale-aware number reader would not take "0.5" as one half, so getting alpha 0x7F shows the
    // colour is read the same in any locale.
    const char *const commaLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"};
    const char *chosen = nullptr;
    for (const char *name : commaLocales) {
        if (std::setlocale(LC_NUMERIC, name)) {
            chosen = name;
            break;
        }
    }
    if (!chosen) {
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    WatermarkConfig watermark;
    Decode_Watermark(
        R"j({"command":"watermark","result":100,"content":{"color":"rgba(255, 0, 0, 0.5)"}})j",
        watermark);
    // Restored before the check, so the tests that follow run with the "C" numeric locale.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(0x7FFF0000u, watermark.color) << chosen;
}

TEST(DecodeRecords, ValuesOfAnotherKindKeepTheirDefaults)
{
    DisposalInfo disposal;
    Decode_Disposal(
        R"({"command":"disposal","result":100,"content":{"action":"offline",)"
        R"("status":1,"sharekey":"k","multiauth":"otp","scene":"auth",)"
        R"("policyname":"终端合规","prompttitle":"提示","nonconformity":["未安装杀毒软件",)"
        R"("防火墙未开启",3],"solution":"请安装","errmsg":"违规"}})",
        disposal);
    EXPECT_FALSE(disposal.status); // 1 is not true
    EXPECT_EQ("offline", disposal.action);
    EXPECT_EQ("k", disposal.sharekey);
    EXPECT_EQ("otp", disposal.multiauth);
    EXPECT_EQ("auth", disposal.scene);
    EXPECT_EQ("终端合规", disposal.policyname);
    EXPECT_EQ("提示", disposal.prompttitle);
    // Non-string array elements become empty strings and keep their position in the list.
    EXPECT_EQ((std::vector<std::string>{"未安装杀毒软件", "防火墙未开启", ""}),
              disposal.nonconformity);
    EXPECT_EQ("请安装", disposal.solution);
    EXPECT_EQ("违规", disposal.errmsg);

    VersionInfo version;
    // Preset so the check below can tell a reset record from a kept field.
    version.force = 5;
    Decode_Version(R"({"command":"version","result":100,"content":{"latest":"3.9.0.0301",)"
                   R"("force":1.5,"type":2,"message":"新版本","urlx86":"https://c/x86.deb"}})",
                   version);
    EXPECT_EQ(0, version.force); // a fraction is no integer; nothing of the old record survives
    EXPECT_EQ("3.9.0.0301", version.latest);
    EXPECT_EQ(2, version.type);
    EXPECT_EQ("新版本", version.message);
    EXPECT_EQ("https://c/x86.deb", version.urlx86);

    ChallengeInfo challenge;
    EXPECT_TRUE(Decode_Challenge(
        R"({"command":"verifyV2","result":100,"nextcmd":"otp","content":{"multiauth":"totp",)"
        R"("status":true,"sharedkey":"JBSWY3DPEHPK3PXP","checktimeout":"60","apmainacctlist":[)"
        R"({"mainacctid":"m1","name":"张三"},{"mainacctid":"m2","name":"张三-备用"}]}})",
        challenge));
    // checktimeout given as the text "60" is not an integer, so it stays 0.
    EXPECT_EQ(0, challenge.checktimeout);
    EXPECT_EQ("otp", challenge.nextcmd);
    EXPECT_EQ("totp", challenge.multiauth);
    EXPECT_TRUE(challenge.status);
    EXPECT_EQ("JBSWY3DPEHPK3PXP", challenge.sharedkey);
    ASSERT_EQ(2u, challenge.mainAccounts.size());
    EXPECT_EQ("m2", challenge.mainAccounts[1].mainacctid);
    EXPECT_EQ("张三-备用", challenge.mainAccounts[1].name);

    // An answer with no envelope still decodes, and the record is rebuilt: the main accounts from
    // the call above are gone.
    Decode_Challenge(R"({"content":{"checktimeout":30}})", challenge);
    EXPECT_EQ(30, challenge.checktimeout);
    EXPECT_TRUE(challenge.mainAccounts.empty());

    UserInfo user;
    Decode_UserInfo(
        R"({"command":"userinfo","content":{"user":"zhangsan","userid":"u-1",)"
        R"("ctrladdr":"198.51.100.1","localip":"10.0.0.5","entityid":"e-9",)"
        R"("telphone":"13800000000","email":"zs@example.cn","icon_url":"http://c/a.png",)"
        R"("orginazation":"示例公司","department":"研发部","lastosverion":"UOS 20",)"
        R"("lastlogintime":"2024-03-01","expiretime":"2025-01-01",)"
        R"("passwordexpiretime":"2024-06-01","statecomment":"正常"}})",
        user);
    // passwordstate is absent from this answer yet reads 2. The second decode reads 0 and leaves
    // user empty, so each call starts from a fresh record.
    EXPECT_EQ(2, user.passwordstate);
    EXPECT_EQ("zhangsan", user.user);
    EXPECT_EQ("u-1", user.userid);
    EXPECT_EQ("198.51.100.1", user.ctrladdr);
    EXPECT_EQ("10.0.0.5", user.localip);
    EXPECT_EQ("e-9", user.entityid);
    EXPECT_EQ("13800000000", user.telphone);
    EXPECT_EQ("zs@example.cn", user.email);
    EXPECT_EQ("http://c/a.png", user.icon_url);
    EXPECT_EQ("示例公司", user.orginazation);
    EXPECT_EQ("研发部", user.department);
    EXPECT_EQ("UOS 20", user.lastosverion);
    EXPECT_EQ("2024-03-01", user.lastlogintime);
    EXPECT_EQ("2025-01-01", user.expiretime);
    EXPECT_EQ("2024-06-01", user.passwordexpiretime);
    EXPECT_EQ("正常", user.statecomment);
    Decode_UserInfo(R"({"content":{"passwordstate":0}})", user);
    EXPECT_EQ(0, user.passwordstate);
    EXPECT_EQ("", user.user);
}

TEST(DecodeRecords, SmallAnswers)
{
    AutoOpenConfig autoOpen;
    EXPECT_TRUE(Decode_AutoOpen(
        R"({"command":"autoopen","result":100,"content":{"type":"url","value":"https://oa"}})",
        autoOpen));
    EXPECT_EQ("url", autoOpen.type);
    EXPECT_EQ("https://oa", autoOpen.value);

    std::string sharedKey;
    EXPECT_TRUE(Decode_SharedKey(
        R"({"command":"sharedkey","result":100,"content":{"sharedkey":"ABCD"}})", sharedKey));
    EXPECT_EQ("ABCD", sharedKey);

    DeviceOpResult offline;
    EXPECT_TRUE(Decode_DeviceOffline(
        R"({"command":"offline","result":100,"content":{"entityid":"e-2"}})", offline));
    // result is copied from the envelope along with the entity id.
    EXPECT_EQ(100, offline.result);
    EXPECT_EQ("e-2", offline.entityid);

    DeviceOpResult bind;
    EXPECT_TRUE(Decode_DeviceBind(
        R"({"command":"devicebind","result":105,"content":{"entityid":"e-3"}})", bind));
    EXPECT_EQ(105, bind.result); // no header check: the session reports the failure
    EXPECT_EQ("e-3", bind.entityid);

    std::string message;
    EXPECT_TRUE(Decode_Message(
        R"({"command":"offline_notify","content":{"message":"您已被管理员强制下线"}})", message));
    EXPECT_EQ("您已被管理员强制下线", message);

    EventResult event;
    EXPECT_TRUE(Decode_EventResult(
        R"({"command":"loginstep","content":{"type":2,"result":100,"comment":"身份验证"}})",
        event));
    EXPECT_EQ(2, event.type);
    EXPECT_EQ(100, event.result);
    EXPECT_EQ("身份验证", event.comment);
    // Text that is not JSON fails, and the record is still reset: type 0 and an empty comment
    // replace the values read above.
    EXPECT_FALSE(Decode_EventResult("garbage", event));
    EXPECT_EQ(0, event.type);
    EXPECT_EQ("", event.comment);
}

// ---- Answers that carry their envelope -----------------------------------------

TEST(DecodeEnvelopeAnswers, TopLevelFieldsAndContent)
{
    // These decoders copy the envelope into the record next to the content fields, keeping result
    // 110 as read.
    AuthorityResult authority;
    Decode_AuthorityResult(R"({"command":"authorityresultV2","result":110,"comment":"ok",)"
                           R"("content":{"state":3,"userid":"u","username":"n","refreshkey":"r"}})",
                           authority);
    EXPECT_EQ("authorityresultV2", authority.command);
    EXPECT_EQ(110, authority.result);
    EXPECT_EQ("ok", authority.comment);
    EXPECT_EQ(3, authority.state);
    EXPECT_EQ("u", authority.userid);
    EXPECT_EQ("n", authority.username);
    EXPECT_EQ("r", authority.refreshkey);

    QrcodeToken qrcode;
    Decode_QrcodeToken(R"({"command":"qrcode","result":100,"comment":"","content":{"token":"q1"}})",
                       qrcode);
    EXPECT_EQ("qrcode", qrcode.command);
    EXPECT_EQ(100, qrcode.result);
    EXPECT_EQ("q1", qrcode.token);

    LogoFile logo;
    Decode_LogoFile(R"({"command":"syslogo","result":100,"comment":"c",)"
                    R"("content":{"filename":"logo.png","data":"\u0089PNG"}})",
                    logo);
    EXPECT_EQ("syslogo", logo.command);
    EXPECT_EQ("c", logo.comment);
    EXPECT_EQ("logo.png", logo.filename);
    EXPECT_EQ("\xC2\x89PNG", logo.data);

    CaptchaInfo captcha;
    Decode_Captcha(R"({"command":"captcha","result":110,"comment":"","entityid":"e-5","remain":2,)"
                   R"("content":{"flag":1,"captcha":"x7Kp","remain":9,"entityid":"inner"}})",
                   captcha);
    EXPECT_EQ(110, captcha.result);
    EXPECT_EQ("e-5", captcha.entityid); // top level, not content
    // remain also comes from the top level (2), not from content's 9.
    EXPECT_EQ(2, captcha.remain);
    EXPECT_EQ(1, captcha.flag);
    EXPECT_EQ("x7Kp", captcha.captcha);

    std::string token;
    EXPECT_TRUE(
        Decode_Token(R"({"command":"token","result":110,"content":{"token":"tk"}})", token));
    EXPECT_EQ("tk", token);

    SsoAnswer sso;
    EXPECT_TRUE(Decode_SsoAnswer(
        R"({"command":"ssoV2","result":100,"comment":"","content":{"link":"https://oa/?t=1"}})",
        sso));
    EXPECT_EQ("https://oa/?t=1", sso.link);
    // This decoder fails on 110 even though the header check passes it, so only 100 counts here.
    // The envelope is still stored for the caller.
    EXPECT_FALSE(Decode_SsoAnswer(
        R"({"command":"ssoV2","result":110,"comment":"无权限","content":{"link":"x"}})", sso));
    EXPECT_EQ(110, sso.result);
    EXPECT_EQ("无权限", sso.comment);
}

TEST(DecodeEnvelopeAnswers, SysConfigParsesTheEventTrackingRequestFromItsOwnText)
{
    SysConfig config;
    // eventtrackrequest is a JSON string that itself holds JSON. Its escaped quotes are unescaped
    // first, and the resulting text is parsed a second time into url and headers.
    Decode_SysConfig(
        R"({"command":"sysconfig","result":100,"comment":"","content":{"uploaddumpswitch":true,)"
        R"("uploaddumpaddr":"https://dump.example.cn/upload","eventtrackswitch":true,)"
        R"("eventtrackrequest":"{\"url\":\"https://track.example.cn/c\",\"header\":[)"
        R"({\"key\":\"X-App\",\"value\":\"sdp\"},{\"key\":\"X-Token\",\"value\":\"t\"}]}"}})",
        config);
    EXPECT_EQ("sysconfig", config.command);
    EXPECT_TRUE(config.uploaddumpswitch);
    EXPECT_EQ("https://dump.example.cn/upload", config.uploaddumpaddr);
    EXPECT_TRUE(config.eventtrackswitch);
    EXPECT_EQ("https://track.example.cn/c", config.eventTrackRequest.url);
    ASSERT_EQ(2u, config.eventTrackRequest.headers.size());
    EXPECT_EQ("X-App", config.eventTrackRequest.headers[0].key);
    EXPECT_EQ("sdp", config.eventTrackRequest.headers[0].value);
    EXPECT_EQ("X-Token", config.eventTrackRequest.headers[1].key);

    // An empty string, text that is not JSON, and an object instead of a string all leave the
    // request empty. config is reused from above, so these cases also show that the earlier url
    // and headers are cleared.
    const char *const withoutRequest[] = {
        R"({"command":"sysconfig","result":100,"content":{"eventtrackrequest":""}})",
        R"({"command":"sysconfig","result":100,"content":{"eventtrackrequest":"{broken"}})",
        R"({"command":"sysconfig","result":100,"content":{"eventtrackrequest":{"url":"u"}}})",
    };
    for (const char *text : withoutRequest) {
        Decode_SysConfig(text, config);
        EXPECT_EQ("", config.eventTrackRequest.url) << text;
        EXPECT_TRUE(config.eventTrackRequest.headers.empty()) << text;
    }
}

TEST(DecodeEnvelopeAnswers, WechatLoginAddressOnlyWithResult110AndTheLastEntryWins)
{
    // The first and third entries share the same type, with a different-typed entry between them.
    const char kEntries[] =
        R"("content":{"thirdauthconfig":[{"type":"wechat","loginurl":"https://wx/1"},)"
        R"({"type":"dingtalk","loginurl":"https://dd"},{"type":"wechat","loginurl":"https://wx/2"}]}})";
    ThirdAuthConfig config;
    Decode_ThirdAuthConfig(
        std::string(R"({"command":"servergroup","result":110,"comment":"",)") + kEntries, config);
    EXPECT_EQ("https://wx/2", config.wechatLoginUrl);

    Decode_ThirdAuthConfig(
        std::string(R"({"command":"servergroup","result":100,"comment":"",)") + kEntries, config);
    EXPECT_EQ(100, config.result);
    EXPECT_EQ("", config.wechatLoginUrl);
}

TEST(DecodeEnvelopeAnswers, ALaterWechatEntryReplacesTheEarlierOneWhole)
{
    const struct {
        // Each case follows a first entry of the same type whose address is set. A later entry of
        // that type replaces the address even when its own is a number, null or missing, which
        // leaves it empty. An entry of another type changes nothing.
        const char *later; // the second "wechat" entry
        const char *expected;
    } cases[] = {
        {R"({"type":"wechat","loginurl":7})", ""},
        {R"({"type":"wechat","loginurl":null})", ""},
        {R"({"type":"wechat"})", ""},
        {R"({"type":"wechat","loginurl":"https://wx/2"})", "https://wx/2"},
        {R"({"type":"dingtalk","loginurl":"https://dd"})", "https://wx/1"},
    };
    for (const auto &c : cases) {
        // A fresh config for each case, so one result cannot carry into the next.
        ThirdAuthConfig config;
        Decode_ThirdAuthConfig(
            std::string(R"({"command":"servergroup","result":110,"content":{"thirdauthconfig":[)") +
                R"({"type":"wechat","loginurl":"https://wx/1"},)" + c.later + "]}}",
            config);
        EXPECT_EQ(c.expected, config.wechatLoginUrl) << c.later;
    }
}
