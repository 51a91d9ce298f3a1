// LinuxTun's resolver, backup and route-list steps on fixture files. Nothing here
// touches the host: the resolver and backup paths point into a temporary folder,
// and an object that never started flushes no routes.
#include "linux_tun.h"
#include "resolver_file_watch.h"
#include "resolver_lines.h"

#include "test_files.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Forwards straight to LinuxTun's own members, so a test can drive a single step such as SetDns or
// InitIpGate on a fresh object, without starting a tunnel.
class LinuxTunTestPeer {
public:
    static int SetDns(LinuxTun &tun, const std::string &dns, const std::string &dns6)
    {
        // Passes on LinuxTun::SetDns's result unchanged. The tests expect 0 once the file was
        // handled and -1 when the resolver file does not exist.
        return tun.SetDns(dns, dns6);
    }
    // Dropping resolver_watch_ ends the answer to later rewrites of the file.
    // StopTakesOutOnlyTheTunnelsBlockOfAFileItDidNotWrite relies on this to write a file the
    // tunnel never sees.
    static void StopWatch(LinuxTun &tun) { tun.resolver_watch_.reset(); }
    // Also clearing resolver_changed_ makes the destructor leave the resolver file alone. The file
    // keeps the tunnel's block, as it does after a killed process, and
    // BacksUpTheHostsPartOfADeadTunnelsFile checks this.
    static void EndWithoutTeardown(LinuxTun &tun)
    {
        StopWatch(tun);
        tun.resolver_changed_ = false;
    }
    static std::string Gates(LinuxTun &tun, const std::string &addr, const std::string &addr6)
    {
        // InitIpGate is run here rather than in the constructor's path, so each case sets both
        // gateways from its own addresses.
        tun.InitIpGate(addr, addr6);
        // Joins both gateways with "|" so one string comparison checks both families. A family
        // with no gateway shows as an empty side, as in "|".
        return tun.ipv4_gate_ + "|" + tun.ipv6_gate_;
    }
    // Each accepted "-extra" item as "destination/prefix via gateway".
    static std::vector<std::string> ExtraRoutes(LinuxTun &tun, const std::string &content)
    {
        std::vector<std::string> described;
        // Items that ParseExtraRoute refuses do not appear at all, so an empty vector means every
        // item was refused.
        for (const LinuxTun::ExtraRoute &route : tun.ParseExtraRoute(content)) {
            described.push_back(route.destination + "/" + std::to_string(route.prefix_length) +
                                " via " + route.gateway);
        }
        return described;
    }
};

namespace {

using hx_test::PathExists;
using hx_test::ReadFile;
using hx_test::WriteFile;

// Each test gets its own folder from mkdtemp, and TearDown removes it. LinuxTun is only ever given
// paths inside that folder, never a system resolver file.
class LinuxTunFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/hx-linux-tun-XXXXXX";
        // If no folder could be made, ASSERT stops the test here, before any path is built on an
        // empty name.
        ASSERT_NE(nullptr, mkdtemp(pattern));
        folder_ = pattern;
        resolver_ = folder_ + "/resolv.conf";
        backup_ = folder_ + "/resolv.conf.backup";
    }
    // remove_all deletes links themselves and not their targets, so the link tests cannot reach
    // past the folder.
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string folder_;
    std::string resolver_;
    std::string backup_;
};

} // namespace

// The fixed lines around the tunnel's servers.
#define START "# rozidi: tunnel name servers, removed when the tunnel stops\n"
// Adjacent string literals join at compile time, so START "nameserver ...\n" END forms one
// expected file. Both lines must match the ones LinuxTun writes byte for byte, including the line
// feed.
#define END "# rozidi: end of tunnel name servers\n"

TEST_F(LinuxTunFiles, NewServersComeFirstAndEveryOtherLineSurvives)
{
    struct Case {
        const char *name;
        const char *original;
        const char *dns;
        const char *dns6;
        const char *expected;
    };
    // The expected strings show where the block goes. Lines before the first line that mentions
    // nameserver stay in front, then come the block and every host line naming a nameserver, then
    // the remaining lines. That is why "search a" moves behind the servers in the comment case.
    const Case cases[] = {
        {"comment, search, server, options",
         "# generated\nsearch corp.example\n"
         "nameserver 192.0.2.1\noptions edns0\n",
         "10.201.0.53,10.201.0.54", "",
         "# generated\nsearch corp.example\n" START
         "nameserver 10.201.0.53\nnameserver 10.201.0.54\n" END
         "nameserver 192.0.2.1\noptions edns0\n"},
        {"IPv4 servers before IPv6 ones, in the given order", "nameserver 192.0.2.1\n",
         "10.0.0.2,10.0.0.1", "fd00::53",
         START "nameserver 10.0.0.2\nnameserver 10.0.0.1\nnameserver fd00::53\n" END
               "nameserver 192.0.2.1\n"},
        {"a server already listed moves to its new place once",
         "nameserver 192.0.2.1\nnameserver 10.0.0.1\n", "10.0.0.1", "",
         START "nameserver 10.0.0.1\n" END "nameserver 192.0.2.1\n"},
        {"no server at all: the new ones are appended", "# empty\nsearch corp.example\n",
         "10.0.0.1", "", "# empty\nsearch corp.example\n" START "nameserver 10.0.0.1\n" END},
        {"a comment naming a nameserver counts as one",
         "# nameserver set by dhcp\nsearch a\nnameserver 192.0.2.1\n", "10.0.0.1", "",
         START "nameserver 10.0.0.1\n" END
               "# nameserver set by dhcp\nnameserver 192.0.2.1\nsearch a\n"},
        {"a last line without line feed gets one", "nameserver 192.0.2.1", "10.0.0.1", "",
         START "nameserver 10.0.0.1\n" END "nameserver 192.0.2.1\n"},
        {"only addresses may follow nameserver", "nameserver 192.0.2.1\n",
         "10.0.0.1\nsearch evil.example,,bogus,10.0.0.2 rotate", "fd00::53;x",
         "nameserver 192.0.2.1\n"},
        {"nothing given leaves every line in place", "search a\nnameserver 192.0.2.1\n", "", "",
         "search a\nnameserver 192.0.2.1\n"},
        {"a dead tunnel's block is replaced, not kept",
         "search a\n" START "nameserver 10.9.9.9\n" END "nameserver 192.0.2.1\n", "10.0.0.1", "",
         "search a\n" START "nameserver 10.0.0.1\n" END "nameserver 192.0.2.1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The same resolver path is rewritten for each case, so no case sees what the one before
        // it left.
        WriteFile(resolver_, c.original);
        {
            // The inner scope ends each case with LinuxTun's destructor, which restores the file
            // before the check that follows.
            LinuxTun tun(resolver_, backup_);
            // 0 is expected even when no item is taken, as in the "only addresses" and "nothing
            // given" cases. There the file stays byte for byte as it was, and no empty block is
            // written.
            EXPECT_EQ(0, LinuxTunTestPeer::SetDns(tun, c.dns, c.dns6));
            EXPECT_EQ(c.expected, ReadFile(resolver_));
        }
        // The expectation is the original without any tunnel block, not the original itself. In
        // the dead tunnel case, the restore must also drop the old block that the original held.
        EXPECT_EQ(resolver_lines::WithoutTunnelServers(c.original), ReadFile(resolver_))
            << "the host's own bytes after teardown";
    }
}

// The backup exists as soon as the constructor returns, before any SetDns. Its bytes equal the
// original even without a final line feed.
TEST_F(LinuxTunFiles, BackupIsPrivateAndStaysAfterTheRestore)
{
    const std::string original = "search a\nnameserver 192.0.2.1";
    WriteFile(resolver_, original);
    {
        LinuxTun tun(resolver_, backup_);
        struct stat info;
        // lstat, not stat, so a link at the backup's name would fail the S_ISREG check instead of
        // reporting its target.
        ASSERT_EQ(0, lstat(backup_.c_str(), &info));
        EXPECT_TRUE(S_ISREG(info.st_mode));
        // 0600 means owner read and write only. Masking with 07777 drops the file type bits and
        // keeps the setuid, setgid and sticky bits, so those must be clear too.
        EXPECT_EQ(0600u, info.st_mode & 07777);
        EXPECT_EQ(original, ReadFile(backup_));
        // The file is changed so that the destructor has something to restore. Both files are then
        // compared with the original: the restore ran, and the backup was left in place.
        LinuxTunTestPeer::SetDns(tun, "10.0.0.1", "");
    }
    EXPECT_EQ(original, ReadFile(resolver_));
    EXPECT_EQ(original, ReadFile(backup_));
}

TEST_F(LinuxTunFiles, MissingResolverFailsAndCreatesNothing)
{
    {
        // No resolver file exists here, so the constructor has nothing to back up.
        LinuxTun tun(resolver_, backup_);
        // SetDns fails with -1. Both checks below show that neither it nor the destructor created
        // either path.
        EXPECT_EQ(-1, LinuxTunTestPeer::SetDns(tun, "10.0.0.1", ""));
    }
    EXPECT_FALSE(PathExists(resolver_));
    EXPECT_FALSE(PathExists(backup_));
}

TEST_F(LinuxTunFiles, BackupNeverWritesThroughALink)
{
    const std::string victim = folder_ + "/victim";
    WriteFile(victim, "precious\n");
    // A link left at the backup's name points at another file. Its contents must survive the
    // constructor's backup and the destructor's restore.
    ASSERT_EQ(0, symlink(victim.c_str(), backup_.c_str()));
    WriteFile(resolver_, "nameserver 192.0.2.1\n");
    {
        LinuxTun tun(resolver_, backup_);
        LinuxTunTestPeer::SetDns(tun, "10.0.0.1", "");
    }
    EXPECT_EQ("precious\n", ReadFile(victim));
    struct stat info;
    // The backup's name now holds a regular file, so the link was replaced instead of written
    // through.
    ASSERT_EQ(0, lstat(backup_.c_str(), &info));
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ("nameserver 192.0.2.1\n", ReadFile(resolver_));
}

// Whatever a caller left at the backup's name before the run, the backup is
// made afresh as the program's own, so that the restore accepts it.
TEST_F(LinuxTunFiles, BackupIsMadeAfreshWhateverStoodAtItsName)
{
    // Each case leaves a stale backup that must be replaced, not reused. One is writable by
    // everyone, and one is owned by another uid, which only root can set up.
    const struct {
        const char *name;
        bool needs_root;
        mode_t mode;
        uid_t owner;
    } cases[] = {
        {"a stale backup writable by all", false, 0666, geteuid()},
        {"a stale backup of another user", true, 0644, 65534},
    };
    const std::string original = "nameserver 192.0.2.1\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && geteuid() != 0) {
            continue; // only root can give a file away
        }
        // The stale backup's content differs from the resolver's. If the restore used it, the
        // check at the end of the case would fail.
        WriteFile(backup_, "nameserver 203.0.113.66\n");
        ASSERT_EQ(0, chmod(backup_.c_str(), c.mode));
        // For the first case, chown to the test's own uid is a no-op that still succeeds without
        // root.
        ASSERT_EQ(0, chown(backup_.c_str(), c.owner, c.owner));
        WriteFile(resolver_, original);
        {
            LinuxTun tun(resolver_, backup_);
            struct stat info;
            ASSERT_EQ(0, lstat(backup_.c_str(), &info));
            EXPECT_EQ(0600u, info.st_mode & 07777);
            // Owned by the effective uid and mode 0600 after construction, which shows that the
            // stale file was replaced.
            EXPECT_EQ(geteuid(), info.st_uid);
            ASSERT_EQ(0, LinuxTunTestPeer::SetDns(tun, "10.0.0.1", ""));
        }
        EXPECT_EQ(original, ReadFile(resolver_));
    }
}

// A caller who controls the working directory may swap the backup during the
// run; the restore never reads it back, so nothing planted there reaches the
// resolver file.
TEST_F(LinuxTunFiles, NothingPlantedAtTheBackupReachesTheResolverFile)
{
    // tamper runs while the tunnel is up, after SetDns and before the destructor's restore.
    struct Case {
        const char *name;
        bool needs_root;
        void (*tamper)(const std::string &backup, const std::string &planted);
    };
    const Case cases[] = {
        {"backup replaced by a link", false,
         [](const std::string &backup, const std::string &planted) {
             unlink(backup.c_str());
             ASSERT_EQ(0, symlink(planted.c_str(), backup.c_str()));
         }},
        {"backup replaced by a second name of another file", false,
         [](const std::string &backup, const std::string &planted) {
             unlink(backup.c_str());
             // A second hard link is a regular file to lstat, unlike the symlink case, yet its
             // content is the planted file's.
             ASSERT_EQ(0, link(planted.c_str(), backup.c_str()));
         }},
        {"backup writable by others", false,
         [](const std::string &backup, const std::string &) {
             ASSERT_EQ(0, chmod(backup.c_str(), 0666));
         }},
        {"backup owned by another user", true,
         [](const std::string &backup, const std::string &) {
             ASSERT_EQ(0, chown(backup.c_str(), 65534, 65534));
         }},
    };
    const std::string planted = folder_ + "/planted";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && geteuid() != 0) {
            continue; // only root can give a file away
        }
        WriteFile(planted, "nameserver 203.0.113.66\n");
        WriteFile(resolver_, "nameserver 192.0.2.1\n");
        {
            LinuxTun tun(resolver_, backup_);
            LinuxTunTestPeer::SetDns(tun, "10.0.0.1", "");
            // The tampering happens inside the scope, so the restore below meets the changed
            // backup.
            c.tamper(backup_, planted);
        }
        // The planted content differs from the host's, so any read of the backup's name during the
        // restore would show up here.
        EXPECT_EQ("nameserver 192.0.2.1\n", ReadFile(resolver_));
        // Clears whatever tamper left, a link or a second name, so the next case's constructor
        // starts from an empty name. The planted file is rewritten each round.
        unlink(backup_.c_str());
    }
}

TEST_F(LinuxTunFiles, RestoresEveryByteAcrossBlockBoundaries)
{
    // The sizes sit on either side of 1024 and 4096 so that any reading or writing in blocks of
    // those sizes meets a partial last block. Size 0 is an empty file.
    for (size_t size : {0, 1, 1023, 1024, 1025, 4095, 4096, 4097, 10000}) {
        SCOPED_TRACE(size);
        std::string content(size, '\0');
        for (size_t i = 0; i < size; ++i) {
            // The bytes follow i*7+3 truncated to char. For example, i=1 gives 10, which is a line
            // feed and becomes a space below.
            content[i] = static_cast<char>(i * 7 + 3);
            if (content[i] == '\n') {
                content[i] = ' '; // no line may look like the tunnel's own
            }
        }
        WriteFile(resolver_, content);
        {
            LinuxTun tun(resolver_, backup_);
            ASSERT_EQ(0, LinuxTunTestPeer::SetDns(tun, "10.0.0.1", ""));
            // Must differ even for size 0, since a block is appended to a file with no server
            // line.
            ASSERT_NE(content, ReadFile(resolver_));
        }
        // EXPECT_TRUE on == keeps a failure from printing up to 10000 bytes of binary content.
        EXPECT_TRUE(content == ReadFile(resolver_));
        EXPECT_TRUE(content == ReadFile(backup_));
    }
}

// The next tunnel after one that never stopped in order finds that tunnel's
// servers in the file: its backup, and so its restore, must be the host's own.
TEST_F(LinuxTunFiles, BacksUpTheHostsPartOfADeadTunnelsFile)
{
    const std::string host = "search a\nnameserver 192.0.2.1\noptions edns0\n";
    WriteFile(resolver_, host);
    const std::string dead_backup = folder_ + "/dead.backup";
    // Held by unique_ptr so the dead tunnel can be destroyed at a chosen point with reset.
    auto dead = std::make_unique<LinuxTun>(resolver_, dead_backup);
    ASSERT_EQ(0, LinuxTunTestPeer::SetDns(*dead, "10.9.9.9", ""));
    const std::string left = ReadFile(resolver_);
    ASSERT_TRUE(resolver_lines::HasTunnelServers(left));
    // It ends as a killed tunnel does, without its teardown: the file stays changed.
    LinuxTunTestPeer::EndWithoutTeardown(*dead);
    dead.reset();
    // The dead tunnel's destructor left the file with its block, as a killed process would.
    ASSERT_EQ(left, ReadFile(resolver_));
    {
        LinuxTun next(resolver_, backup_);
        // The new backup already lacks the dead tunnel's block, so the constructor backs up only
        // the host's part of a changed file.
        EXPECT_EQ(host, ReadFile(backup_));
        ASSERT_EQ(0, LinuxTunTestPeer::SetDns(next, "10.0.0.1", ""));
        // The dead tunnel's server is gone, and the new block sits where the old one stood.
        EXPECT_EQ("search a\n" START "nameserver 10.0.0.1\n" END
                  "nameserver 192.0.2.1\noptions edns0\n",
                  ReadFile(resolver_));
    }
    // The restore brings back the host file as it was before either tunnel.
    EXPECT_EQ(host, ReadFile(resolver_));
}

// A resolver file that is a link (to a resolver manager's file, say) stays a
// link; the content changes where it points.
TEST_F(LinuxTunFiles, ChangesTheTargetOfALinkedResolverFile)
{
    const std::string target = folder_ + "/managed-resolv.conf";
    const std::string link_path = folder_ + "/linked-resolv.conf";
    WriteFile(target, "nameserver 192.0.2.1\n");
    // A mode other than the usual default, so the check after the restore shows that the target's
    // mode was kept.
    ASSERT_EQ(0, chmod(target.c_str(), 0640));
    ASSERT_EQ(0, symlink(target.c_str(), link_path.c_str()));
    {
        LinuxTun tun(link_path, backup_);
        ASSERT_EQ(0, LinuxTunTestPeer::SetDns(tun, "10.0.0.1", ""));
        // The content is read through the target, not the link, so SetDns changed the file the
        // link points to.
        EXPECT_EQ(START "nameserver 10.0.0.1\n" END "nameserver 192.0.2.1\n", ReadFile(target));
    }
    struct stat info;
    ASSERT_EQ(0, lstat(link_path.c_str(), &info));
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(0, lstat(target.c_str(), &info));
    EXPECT_EQ(0640u, info.st_mode & 07777);
    EXPECT_EQ("nameserver 192.0.2.1\n", ReadFile(target));
    // No temporary file is left beside them.
    for (const auto &entry : std::filesystem::directory_iterator(folder_)) {
        const std::string path = entry.path().string();
        EXPECT_TRUE(path == target || path == link_path || path == backup_) << path;
    }
}

TEST_F(LinuxTunFiles, GatewaysEndInOne)
{
    struct Case {
        const char *addr;
        const char *addr6;
        const char *expected;
    };
    const Case cases[] = {
        {"10.8.0.5", "fd00:1::5", "10.8.0.1|fd00:1::1"},
        {"10.8.0.5", "", "10.8.0.1|"},
        {"", "", "|"},
        {"no-dots", "no-colons", "|"},
    };
    // An empty resolver file exists so that each constructor has a file to back up.
    WriteFile(resolver_, "");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        // A new LinuxTun for each case, so no gateway carries over from the case before.
        LinuxTun tun(resolver_, backup_);
        EXPECT_EQ(c.expected, LinuxTunTestPeer::Gates(tun, c.addr, c.addr6));
    }
}

TEST_F(LinuxTunFiles, ExtraRoutesTakeOnlyWellFormedNetworks)
{
    using Routes = std::vector<std::string>;
    struct Case {
        const char *content;
        Routes expected;
    };
    // Per the cases, empty items are skipped and a doubled slash is accepted. An item is refused
    // when it lacks a prefix, has two, carries extra text, has a prefix above 32 or 128, or has a
    // sign or hex. The gateway follows the item's family.
    const Case cases[] = {
        {"10.9.0.0/16,fd09::/64", {"10.9.0.0/16 via 10.8.0.1", "fd09::/64 via fd08::1"}},
        {",,10.9.0.0/16,,", {"10.9.0.0/16 via 10.8.0.1"}},
        {"10.9.0.0//16", {"10.9.0.0/16 via 10.8.0.1"}},
        {"10.9.0.0,10.9.0.0/16/8", {}},
        {"10.9.0.0/16 dev lo", {}},
        {"10.9.0.0/33,fd09::/129,10.9.0.0/-1,10.9.0.0/+8,10.9.0.0/0x10", {}},
        {"bogus/8,10.9.0.0;touch /tmp/x/8,10.9.0.0 dev lo/8", {}},
        {"0.0.0.0/0,::/0", {"0.0.0.0/0 via 10.8.0.1", "::/0 via fd08::1"}},
    };
    WriteFile(resolver_, "");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        LinuxTun tun(resolver_, backup_);
        // Sets the gateways from these addresses, so the accepted routes go via the ".1" and "::1"
        // gateways.
        LinuxTunTestPeer::Gates(tun, "10.8.0.5", "fd08::5");
        EXPECT_EQ(c.expected, LinuxTunTestPeer::ExtraRoutes(tun, c.content));
    }
}

// A network manager rewrites the file while the tunnel is up: the tunnel's
// servers come back in front of the new content, and the stop leaves the newest
// content, not the copy from the start.
TEST_F(LinuxTunFiles, KeepsItsServersInFrontOfAManagersRewriteAndRestoresTheNewest)
{
    const struct {
        const char *name;
        void (*rewrite)(const std::string &resolver, const std::string &content);
    } cases[] = {
        {"written in place", [](const std::string &resolver,
                                const std::string &content) { WriteFile(resolver, content); }},
        {"replaced by a rename",
         [](const std::string &resolver, const std::string &content) {
             // Writing a separate file and renaming it over the name puts a different file there.
             // The tunnel's servers must still come back in front of the new content.
             const std::string next = resolver + ".new";
             WriteFile(next, content);
             ASSERT_EQ(0, rename(next.c_str(), resolver.c_str()));
         }},
    };
    const std::string roamed = "search roamed\nnameserver 198.51.100.7\n";
    const std::string with_tunnel =
        "search roamed\n" START "nameserver 10.0.0.1\n" END "nameserver 198.51.100.7\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(resolver_, "nameserver 192.0.2.1\n");
        {
            LinuxTun tun(resolver_, backup_);
            ASSERT_EQ(0, LinuxTunTestPeer::SetDns(tun, "10.0.0.1", ""));
            c.rewrite(resolver_, roamed);
            // Polls up to 200 times 10 ms, so two seconds in all, for the rewrite to be answered.
            // It stops as soon as the file matches.
            for (int tries = 0; tries < 200 && ReadFile(resolver_) != with_tunnel; ++tries) {
                usleep(10 * 1000);
            }
            EXPECT_EQ(with_tunnel, ReadFile(resolver_));
        }
        // The restore gives the manager's newer content, not the backup taken at the start.
        EXPECT_EQ(roamed, ReadFile(resolver_));
    }
}

// A rewrite that lands after the watch has stopped (or one it never saw) still
// loses only the tunnel's block at the stop.
TEST_F(LinuxTunFiles, StopTakesOutOnlyTheTunnelsBlockOfAFileItDidNotWrite)
{
    WriteFile(resolver_, "nameserver 192.0.2.1\n");
    {
        LinuxTun tun(resolver_, backup_);
        ASSERT_EQ(0, LinuxTunTestPeer::SetDns(tun, "10.0.0.1", ""));
        LinuxTunTestPeer::StopWatch(tun);
        // This rewrite keeps a tunnel block but changes the host lines, and nothing answers it
        // after StopWatch.
        WriteFile(resolver_,
                  START "nameserver 10.0.0.1\n" END "options rotate\nnameserver 198.51.100.7\n");
    }
    // Only the block was removed at the stop. The host lines written after the watch ended are
    // kept.
    EXPECT_EQ("options rotate\nnameserver 198.51.100.7\n", ReadFile(resolver_));
}
