#include "main_option.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

MainOption Parse(std::vector<std::string> words)
{
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(&word[0]);
    }
    MainOption option;
    EXPECT_TRUE(ParseOption(static_cast<int>(argv.size()), argv.data(), option));
    return option;
}

struct ParseCase {
    const char *name;
    std::vector<std::string> words;
    MainOption expected;
};

MainOption Expect(const char *ip, int mask, const char *ipv6, const char *dns, const char *dns6,
                  int port, const char *host, const char *extra, const char *offload = "")
{
    return MainOption{ip, mask, ipv6, dns, dns6, port, host, extra, offload};
}

} // namespace

TEST(ParseOption, ReadsOptionValuePairsAsTheLauncherWritesThem)
{
    const ParseCase cases[] = {
        {"full command line",
         {"tunshim", "-ip", "10.8.0.5", "-mask", "24", "-ipv6", "fd08::5", "-dns", "10.0.0.53",
          "-dns6", "fd00::53", "-port", "17000", "-host", "203.0.113.7", "-extra", "10.9.0.0/16"},
         Expect("10.8.0.5", 24, "fd08::5", "10.0.0.53", "fd00::53", 17000, "203.0.113.7",
                "10.9.0.0/16")},
        {"nothing given", {"tunshim"}, Expect("", 0, "", "", "", 0, "", "")},
        {"trailing option without a value is skipped",
         {"tunshim", "-ip", "10.8.0.5", "-mask"},
         Expect("10.8.0.5", 0, "", "", "", 0, "", "")},
        {"names are compared whole",
         {"tunshim", "-ipv6", "fd08::5"},
         Expect("", 0, "fd08::5", "", "", 0, "", "")},
        {"names are case-sensitive",
         {"tunshim", "-IP", "10.8.0.5", "-Port", "1"},
         Expect("", 0, "", "", "", 0, "", "")},
        {"unknown token between pairs is skipped alone",
         {"tunshim", "-ip", "10.8.0.5", "stray", "-port", "17000"},
         Expect("10.8.0.5", 0, "", "", "", 17000, "", "")},
        {"later occurrence overrides",
         {"tunshim", "-ip", "10.8.0.5", "-dns", "a", "-ip", "10.8.0.6"},
         Expect("10.8.0.6", 0, "", "a", "", 0, "", "")},
        {"a value that looks like an option is still a value",
         {"tunshim", "-host", "-extra", "10.9.0.0/16"},
         Expect("", 0, "", "", "", 0, "-extra", "")},
        {"numbers are read like atoi",
         {"tunshim", "-mask", "24abc", "-port", "port"},
         Expect("", 24, "", "", "", 0, "", "")},
        {"the offload switch after the launcher's options",
         {"tunshim", "-ip", "10.8.0.5", "-port", "17000", "-offload", "off"},
         Expect("10.8.0.5", 0, "", "", "", 17000, "", "", "off")},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.name);
        const MainOption got = Parse(c.words);
        EXPECT_EQ(c.expected.ip, got.ip);
        EXPECT_EQ(c.expected.mask, got.mask);
        EXPECT_EQ(c.expected.ipv6, got.ipv6);
        EXPECT_EQ(c.expected.dns, got.dns);
        EXPECT_EQ(c.expected.dns6, got.dns6);
        EXPECT_EQ(c.expected.forward_port, got.forward_port);
        EXPECT_EQ(c.expected.host_route, got.host_route);
        EXPECT_EQ(c.expected.extra_route, got.extra_route);
        EXPECT_EQ(c.expected.offload, got.offload);
    }
}

TEST(FindProcess, SeesAProcessByNameUntilItEnds)
{
    const std::string name = "hx-find-process-probe-" + std::to_string(getpid());
    ASSERT_FALSE(FindProcess(name));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl("/bin/sleep", name.c_str(), "30", static_cast<char *>(nullptr));
        _exit(127);
    }
    bool seen = false;
    for (int attempt = 0; attempt < 50 && !seen; ++attempt) {
        seen = FindProcess(name);
        if (!seen) {
            usleep(20 * 1000);
        }
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(FindProcess(name));
}
