// Parts of the platform library reached directly: settings file, device
// identity, and the login texts it reads addresses from.
#include "device_identity.h"
#include "platform_client.h"
#include "platform_testbed.h"
#include "sdk_settings.h"

#include <gtest/gtest.h>

namespace {

using platformsdk::SdkSettings;

TEST(SdkSettings, ReadsKnownNamesAndRefusesAnythingElseWhole)
{
    SdkSettings settings;
    std::string error;
    ASSERT_TRUE(platformsdk::ParseSdkSettings(
        "# timings\n\nknock_timeout_ms = 250\r\n reconnect_attempts=0 # never\n"
        "tunnel_launcher = /run/qrvsdp-tunnel/launcher.sock\n",
        &settings, &error))
        << error;
    EXPECT_EQ(250, settings.knock_timeout_ms);
    EXPECT_EQ(0, settings.reconnect_attempts);
    EXPECT_EQ(55860, settings.default_port);
    EXPECT_EQ("/run/qrvsdp-tunnel/launcher.sock", settings.tunnel_launcher);

    for (const std::string &bad : std::initializer_list<std::string>{
             "knock_timeout_ms", "colour = 3", "default_port = 0", "default_port = 65536",
             "knock_timeout_ms = 12ms", "knock_timeout_ms =", "reconnect_attempts = 99999999999999",
             "tunnel_launcher = launcher.sock", "tunnel_launcher =",
             "tunnel_launcher = /run/x\x01.sock", "tunnel_launcher = /" + std::string(108, 'x')}) {
        SdkSettings unchanged;
        unchanged.knock_timeout_ms = 1234;
        const std::string text = "connect_timeout_ms = 99\n" + bad + "\n";
        EXPECT_FALSE(platformsdk::ParseSdkSettings(text, &unchanged, &error)) << bad;
        EXPECT_NE(std::string::npos, error.find("line 2")) << error;
        EXPECT_EQ(1234, unchanged.knock_timeout_ms);
        EXPECT_EQ(5000, unchanged.connect_timeout_ms);
    }
}

TEST(DeviceIdentity, AcceptsOnlyShortPlainIdentifiers)
{
    EXPECT_TRUE(platformsdk::IsValidDeviceId("3f2a6c1e-0d4b-4a57-9a51-0c8e2f7d1b01"));
    EXPECT_TRUE(platformsdk::IsValidDeviceId("A"));
    EXPECT_FALSE(platformsdk::IsValidDeviceId(""));
    EXPECT_FALSE(platformsdk::IsValidDeviceId(std::string(37, 'a')));
    EXPECT_FALSE(platformsdk::IsValidDeviceId("a b"));
    EXPECT_FALSE(platformsdk::IsValidDeviceId("a/../b"));

    platform_test::TempFolder folder;
    std::string id, again, error;
    ASSERT_TRUE(platformsdk::LoadOrCreateDeviceId(folder.Path() + "/id", &id, &error)) << error;
    ASSERT_TRUE(platformsdk::LoadOrCreateDeviceId(folder.Path() + "/id", &again, &error));
    EXPECT_EQ(id, again);
    EXPECT_FALSE(platformsdk::LoadOrCreateDeviceId(folder.Path() + "/missing/id", &id, &error));
    EXPECT_FALSE(error.empty());
}

TEST(ControllerTarget, TakesAddressesPortAndCredentialsFromLoginAndRequestTexts)
{
    platformsdk::ControllerTarget target;
    ASSERT_TRUE(platformsdk::ParseControllerTarget(
        R"({"command":"loginparam","content":{"ip":"10.0.0.1","backupip":"10.0.0.2","port":443,"user":"u","password":"p"}})",
        &target));
    EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "10.0.0.2"}), target.hosts);
    EXPECT_EQ(443, target.port);
    EXPECT_EQ("u", target.user);
    ASSERT_TRUE(platformsdk::ParseControllerTarget(
        R"({"command":"servergroup","content":{"main":"10.0.0.3","backup":""}})", &target));
    EXPECT_EQ(std::vector<std::string>{"10.0.0.3"}, target.hosts);
    EXPECT_EQ(0, target.port);
    for (const char *bad : {"", "{}", R"({"content":{}})", R"({"content":{"ip":""}})",
                            R"({"content":{"ip":"h","port":70000}})", R"({"content":[]})"}) {
        EXPECT_FALSE(platformsdk::ParseControllerTarget(bad, &target)) << bad;
    }
}

} // namespace
