/*
 * Runs the dump uploader as a child process against a local HTTP test server, then checks which
 * dumps it sent and deleted by looking at the server's recorded requests and the files left on
 * disk. SetUp makes a temporary folder with one subfolder per version. Each subfolder holds a
 * small minidump built by Minidump, and one of them also holds a text file. TearDown deletes the
 * folder. Each test calls RunUploader with a folder and a URL, then checks the exit code, the
 * multipart bodies and which files still exist.
 */
#include "test_http_server.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// Declared so posix_spawn can pass this process's environment to the child unchanged.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using hx_test::HttpReply;
using hx_test::TestHttpServer;

// Spawns the program at HX_DUMP_UPLOAD_PROGRAM with the given arguments and blocks until it exits.
// Returns its exit status, or -1 when spawning fails or the child does not exit normally, for
// example when a signal ends it.
int RunUploader(const std::vector<std::string> &arguments)
{
    // argv[0] is the program path itself. The const_cast is needed because posix_spawn takes char
    // *const[], and the strings in arguments must outlive the call.
    std::vector<char *> argv{const_cast<char *>(HX_DUMP_UPLOAD_PROGRAM)};
    for (const auto &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    // posix_spawn needs argv to end with a null pointer.
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, HX_DUMP_UPLOAD_PROGRAM, nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Write(const fs::path &path, const std::string &content)
{
    fs::create_directories(path.parent_path());
    // Parent folders are created first so nested paths such as "3.8.1.0219/b.dmp" can be written.
    // The temporary stream is flushed and closed when the statement ends.
    std::ofstream(path, std::ios::binary) << content;
}

// Appends value as four little-endian bytes, lowest first, so 0x01020304 becomes 04 03 02 01.
void AppendU32(std::string &out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

// The smallest minidump: the header, a directory of one stream, the stream.
std::string Minidump(const std::string &stream)
{
    std::string dump;
    // Eight 4-byte fields make a 32-byte header, so the directory that follows starts at offset
    // 32, the value of the fourth field.
    for (std::uint32_t field : {0x504d444du, 0xa793u, 1u, 32u, 0u, 0u, 0u, 0u}) {
        AppendU32(dump, field); // "MDMP", version, one stream, its directory at 32
    }
    // One 12-byte directory entry fills bytes 32 to 43, so the stream data begins at 44. For
    // "MDMP-older" the size field is 10.
    for (std::uint32_t field : {0xffffu, std::uint32_t(stream.size()), 44u}) {
        AppendU32(dump, field); // a vendor stream of `stream.size()` bytes at 44
    }
    return dump + stream;
}

class DumpUploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the XXXXXX in place, so the pattern must be a writable array, not a
        // string literal.
        char pattern[] = "/tmp/hx-upload-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dumps_ = pattern;
        Write(dumps_ / "3.7.5.0601/a.dmp", Minidump("MDMP-older"));
        Write(dumps_ / "3.8.1.0219/b.dmp", Minidump("MDMP-current"));
        // A file that is not a dump sits beside b.dmp; the first test requires that it is left
        // untouched.
        Write(dumps_ / "3.8.1.0219/notes.txt", "not a dump");
    }
    void TearDown() override { fs::remove_all(dumps_); }

    fs::path dumps_;
    TestHttpServer server_;
};

TEST_F(DumpUploadTest, SendsEachDumpAndRemovesItAfterHttp200)
{
    EXPECT_EQ(0, RunUploader({dumps_.string(), server_.Url("/crash/upload")}));

    const auto requests = server_.Requests();
    // The order is checked: the dump in the older version folder must be the first request.
    ASSERT_EQ(2u, requests.size());
    const char *versions[] = {"3.7.5.0601", "3.8.1.0219"};
    const char *contents[] = {"MDMP-older", "MDMP-current"};
    const char *names[] = {"a.dmp", "b.dmp"};
    for (int i = 0; i < 2; ++i) {
        const auto &request = requests[i];
        EXPECT_EQ("POST", request.method);
        EXPECT_EQ("/crash/upload", request.target);
        // rfind with position 0 returns 0 only when the header begins with the prefix.
        EXPECT_EQ(0u, request.Header("Content-Type").rfind("multipart/form-data; boundary=", 0));
        const std::string &body = request.body;
        EXPECT_NE(std::string::npos, body.find("name=\"prod\"\r\n\r\nqrvsdp-client-linux\r\n"));
        EXPECT_NE(std::string::npos,
                  body.find("name=\"ver\"\r\n\r\n" + std::string(versions[i]) + "\r\n"));
        EXPECT_NE(std::string::npos, body.find("name=\"upload_file_minidump\"; filename=\"" +
                                               std::string(names[i]) + "\""));
        EXPECT_NE(std::string::npos, body.find(contents[i]));
    }
    // Only the two dumps answered with HTTP 200 are removed; notes.txt stays.
    EXPECT_FALSE(fs::exists(dumps_ / "3.7.5.0601/a.dmp"));
    EXPECT_FALSE(fs::exists(dumps_ / "3.8.1.0219/b.dmp"));
    EXPECT_TRUE(fs::exists(dumps_ / "3.8.1.0219/notes.txt"));
}

TEST_F(DumpUploadTest, SendsOnlyFilesThatStartWithAMinidumpHeader)
{
    std::string zeroed = Minidump("cut short");
    // Only the 32 header bytes are zeroed; the directory and stream stay in place.
    zeroed.replace(0, 32, 32, '\0'); // the header of a dump whose writing failed
    std::string directoryOutside = Minidump("x");
    // Byte 12 is the low byte of the fourth header field, the directory offset. The whole file is
    // only 45 bytes (32 + 12 + 1), so an offset of 64 lies past its end.
    directoryOutside[12] = '\x40'; // directory at 64, past the end
    const struct {
        const char *name;
        std::string content;
    } notDumps[] = {
        {"zeroed.dmp", zeroed},
        {"directory-outside.dmp", directoryOutside},
        {"text.dmp", "MDMP, but no more than that"},
        {"empty.dmp", ""},
    };
    for (const auto &file : notDumps) {
        Write(dumps_ / "3.8.1.0219" / file.name, file.content);
    }

    EXPECT_EQ(0, RunUploader({dumps_.string(), server_.Url("/up")}));
    const auto requests = server_.Requests();
    // Only the two fixture dumps from SetUp went out. The four invalid files were skipped and
    // still exist at the end.
    ASSERT_EQ(2u, requests.size());
    EXPECT_NE(std::string::npos, requests[0].body.find("MDMP-older"));
    EXPECT_NE(std::string::npos, requests[1].body.find("MDMP-current"));
    for (const auto &file : notDumps) {
        EXPECT_TRUE(fs::exists(dumps_ / "3.8.1.0219" / file.name)) << file.name;
    }
}

TEST_F(DumpUploadTest, KeepsDumpsTheServerRefused)
{
    // Only the first request gets the queued 500. The second gets the server's default reply, and
    // b.dmp is then removed. Exit code 1 reports the refused upload, and the uploader still goes
    // on to the next dump.
    server_.QueueReply(HttpReply::Status(500));
    EXPECT_EQ(1, RunUploader({dumps_.string(), server_.Url("/up")}));
    EXPECT_EQ(2u, server_.RequestCount());
    EXPECT_TRUE(fs::exists(dumps_ / "3.7.5.0601/a.dmp"));
    EXPECT_FALSE(fs::exists(dumps_ / "3.8.1.0219/b.dmp"));
}

TEST_F(DumpUploadTest, WrongUsageSendsNothing)
{
    // Too few or too many arguments both give exit code 2, and neither case sends any request.
    EXPECT_EQ(2, RunUploader({dumps_.string()}));
    EXPECT_EQ(2, RunUploader({dumps_.string(), server_.Url("/up"), "extra"}));
    EXPECT_EQ(0u, server_.RequestCount());
    EXPECT_TRUE(fs::exists(dumps_ / "3.7.5.0601/a.dmp"));
}

} // namespace
