/*
 * Tests two pieces of the tunnel helper: ParseOption, which fills a MainOption from option-value
 * pairs, and FindProcess, which reports whether a named program is running. The parse cases turn
 * each word list into a writable argv and compare every MainOption field against an expected one.
 * The table-driven FindProcess cases build a throwaway /proc tree with one process folder beside
 * decoy folders, then point FindProcess at that root. The last test forks two real sleep
 * processes, one started through a link that carries the long name and one that carries the name
 * only in argv[0], and checks that only the first is seen, and only until it is killed and reaped.
 */
#include "main_option.h"
#include "process_watch.h"

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// `words` is taken by value, so the char pointers into it stay valid while ParseOption runs; each
// call also expects ParseOption to return true, even when nothing is given.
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
                  int port, const char *host, const char *extra, const char *offload = "",
                  const char *dns_mode = "auto", const char *dns_domains = "")
{
    return MainOption{ip, mask, ipv6, dns, dns6, port, host, extra, offload, dns_mode, dns_domains};
}

} // namespace

// Worked example from the "numbers are read like atoi" case: "-mask 24abc" gives 24, and "-port
// port" gives 0.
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
        {"the resolver back end and the tunnel's domains",
         {"tunshim", "-dns-mode", "resolved", "-dns", "10.0.0.53", "-dns-domains", "corp.example"},
         Expect("", 0, "", "10.0.0.53", "", 0, "", "", "", "resolved", "corp.example")},
    };
    for (const ParseCase &c : cases) {
        // Labels any failure with the case name, because the assertions below are shared by every
        // case.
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
        EXPECT_EQ(c.expected.dns_mode, got.dns_mode);
        EXPECT_EQ(c.expected.dns_domains, got.dns_domains);
    }
}

namespace {

// The client's name is longer than the kernel's short names.
const std::string kClient = "qrvsdp-client-linux";

// Describes one process folder: `folder` is its pid-like name, `comm` holds the name already cut
// to 15 bytes as the kernel writes it, and `exe` set to nullptr leaves the exe link out, so
// reading it fails.
struct FakeProcess {
    const char *folder;
    const char *comm;    // with the kernel's line feed
    std::string cmdline; // zero-separated arguments
    const char *exe;     // link target, nullptr for none (unreadable)
};

// Binary mode keeps the '\0' separators of cmdline intact. A failed ASSERT here returns from this
// helper only, not from the calling test.
void WriteFixture(const std::string &path, const std::string &content)
{
    FILE *file = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, file) << path;
    fwrite(content.data(), 1, content.size(), file);
    fclose(file);
}

// A /proc of one process folder, beside folders that are no process.
void MakeFakeProc(const std::string &root, const FakeProcess &process)
{
    // "1x" starts with a digit but is not all digits, and it holds a comm and cmdline that would
    // match the client by its bare name. Because "the short name differs" must still give false,
    // FindProcess has to skip any folder whose name is not a pid.
    for (const char *folder : {"self", "sys", "1x"}) {
        ASSERT_EQ(0, mkdir((root + "/" + folder).c_str(), 0755));
    }
    // Taking 15 bytes copies the kernel's truncation of comm, so the decoy matches the client's
    // short name exactly.
    WriteFixture(root + "/1x/comm", kClient.substr(0, 15) + "\n");
    WriteFixture(root + "/1x/cmdline", kClient + std::string(1, '\0'));
    const std::string folder = root + "/" + process.folder;
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    WriteFixture(folder + "/comm", process.comm);
    WriteFixture(folder + "/cmdline", process.cmdline);
    if (process.exe != nullptr) {
        ASSERT_EQ(0, symlink(process.exe, (folder + "/exe").c_str()));
    }
}

// Builds the NUL-terminated argument list of /proc/<pid>/cmdline; for example {"less", "x"}
// becomes "less\0x\0".
std::string Args(std::initializer_list<const char *> words)
{
    std::string joined;
    for (const char *word : words) {
        joined += word + std::string(1, '\0');
    }
    return joined;
}

} // namespace

// Read together, the cases say a process matches only when comm equals the name's first 15 bytes
// and, in addition, either the exe link's last component (a " (deleted)" suffix allowed) or
// argv[0]'s last component equals the full name. A matching argument elsewhere, a longer name, or
// a folder component does not count.
TEST(FindProcess, MatchesTheProgramsNamesNeverACommandLine)
{
    const struct {
        const char *name;
        FakeProcess process;
        bool found;
    } cases[] = {
        {"the client by its path",
         {"4242", "qrvsdp-client-l\n", Args({"/opt/apps/bin/qrvsdp-client-linux", "-x"}),
          "/opt/apps/bin/qrvsdp-client-linux"},
         true},
        {"the client by its bare name, program file unreadable",
         {"7", "qrvsdp-client-l\n", Args({"qrvsdp-client-linux"}), nullptr},
         true},
        {"argv[0] rewritten, program file still the client",
         {"7", "qrvsdp-client-l\n", Args({"client"}), "/opt/apps/bin/qrvsdp-client-linux"},
         true},
        {"program file replaced by an upgrade",
         {"7", "qrvsdp-client-l\n", Args({"x"}), "/opt/apps/bin/qrvsdp-client-linux (deleted)"},
         true},
        {"a pager showing the client's log",
         {"7", "less\n", Args({"less", "qrvsdp-client-linux.log"}), "/usr/bin/less"},
         false},
        {"another program started under the client's name",
         {"7", "sleep\n", Args({"qrvsdp-client-linux", "600"}), "/bin/sleep"},
         false},
        {"a longer name with the same first 15 bytes",
         {"7", "qrvsdp-client-l\n", Args({"/opt/qrvsdp-client-linux-old"}),
          "/opt/qrvsdp-client-linux-old"},
         false},
        {"the name inside a folder name only",
         {"7", "qrvsdp-client-l\n", Args({"/qrvsdp-client-linux/run"}), nullptr},
         false},
        {"the short name differs", {"7", "bash\n", Args({"qrvsdp-client-linux"}), nullptr}, false},
        {"a zombie: no arguments, no program file", {"7", "qrvsdp-client-l\n", "", nullptr}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The pattern is declared inside the loop because mkdtemp overwrites the X's in place;
        // each case therefore needs a fresh writable copy.
        char pattern[] = "/tmp/hx-fake-proc-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        const std::string root = pattern;
        MakeFakeProc(root, c.process);
        EXPECT_EQ(c.found, FindProcess(kClient, root));
        std::filesystem::remove_all(root);
    }
    // A proc root that does not exist gives false rather than an error.
    EXPECT_FALSE(FindProcess(kClient, "/nonexistent-proc"));
}

// A real process whose program file carries a long name is seen until it ends;
// the same program started by its usual name but with the long name as argv[0]
// is never seen.
TEST(FindProcess, SeesARealProcessByItsProgramNameUntilItEnds)
{
    // The pid makes the name unique among running processes, and its length exceeds 15 bytes, so
    // comm holds only a truncated form.
    const std::string name = "hx-find-process-probe-" + std::to_string(getpid());
    char pattern[] = "/tmp/hx-find-process-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string folder = pattern;
    const std::string program = folder + "/" + name;
    // Running the program through this link gives the child a comm taken from the link's name; the
    // impostor runs /bin/sleep directly, so its comm is "sleep".
    ASSERT_EQ(0, symlink("/bin/sleep", program.c_str()));
    // Checked before any child starts, so that a match later can only come from the client child.
    ASSERT_FALSE(FindProcess(name));

    const auto start = [](const std::string &path, const std::string &argv0) {
        const pid_t child = fork();
        if (child == 0) {
            execl(path.c_str(), argv0.c_str(), "30", static_cast<char *>(nullptr));
            // _exit is used if execl fails, so the forked copy never runs the test framework's
            // cleanup or returns into the test.
            _exit(127);
        }
        return child;
    };
    const pid_t impostor = start("/bin/sleep", name);
    const pid_t client = start(program, program);
    ASSERT_GT(impostor, 0);
    ASSERT_GT(client, 0);
    bool seen = false;
    // The children exec independently of fork returning, so FindProcess is polled up to 50 × 20 ms
    // = 1 s before giving up.
    for (int attempt = 0; attempt < 50 && !seen; ++attempt) {
        seen = FindProcess(name);
        if (!seen) {
            usleep(20 * 1000);
        }
    }
    kill(client, SIGKILL);
    // Reaping with waitpid removes the client's /proc entry, so the next check can only see the
    // impostor.
    waitpid(client, nullptr, 0);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(FindProcess(name)) << "the impostor runs under argv[0] only";
    kill(impostor, SIGKILL);
    waitpid(impostor, nullptr, 0);
    unlink(program.c_str());
    rmdir(folder.c_str());
}
