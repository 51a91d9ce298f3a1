#include "test_http_server.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using hx_test::HttpReply;
using hx_test::TestHttpServer;

int RunUploader(const std::vector<std::string> &arguments)
{
    std::vector<char *> argv{const_cast<char *>(HX_DUMP_UPLOAD_PROGRAM)};
    for (const auto &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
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
    std::ofstream(path) << content;
}

class DumpUploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/hx-upload-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dumps_ = pattern;
        Write(dumps_ / "3.7.5.0601/a.dmp", "MDMP-older");
        Write(dumps_ / "3.8.1.0219/b.dmp", "MDMP-current");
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
    ASSERT_EQ(2u, requests.size());
    const char *versions[] = {"3.7.5.0601", "3.8.1.0219"};
    const char *contents[] = {"MDMP-older", "MDMP-current"};
    const char *names[] = {"a.dmp", "b.dmp"};
    for (int i = 0; i < 2; ++i) {
        const auto &request = requests[i];
        EXPECT_EQ("POST", request.method);
        EXPECT_EQ("/crash/upload", request.target);
        EXPECT_EQ(0u, request.Header("Content-Type").rfind("multipart/form-data; boundary=", 0));
        const std::string &body = request.body;
        EXPECT_NE(std::string::npos, body.find("name=\"prod\"\r\n\r\nqrvsdp-client-linux\r\n"));
        EXPECT_NE(std::string::npos,
                  body.find("name=\"ver\"\r\n\r\n" + std::string(versions[i]) + "\r\n"));
        EXPECT_NE(std::string::npos, body.find("name=\"upload_file_minidump\"; filename=\"" +
                                               std::string(names[i]) + "\""));
        EXPECT_NE(std::string::npos, body.find(contents[i]));
    }
    EXPECT_FALSE(fs::exists(dumps_ / "3.7.5.0601/a.dmp"));
    EXPECT_FALSE(fs::exists(dumps_ / "3.8.1.0219/b.dmp"));
    EXPECT_TRUE(fs::exists(dumps_ / "3.8.1.0219/notes.txt"));
}

TEST_F(DumpUploadTest, KeepsDumpsTheServerRefused)
{
    server_.QueueReply(HttpReply::Status(500));
    EXPECT_EQ(1, RunUploader({dumps_.string(), server_.Url("/up")}));
    EXPECT_EQ(2u, server_.RequestCount());
    EXPECT_TRUE(fs::exists(dumps_ / "3.7.5.0601/a.dmp"));
    EXPECT_FALSE(fs::exists(dumps_ / "3.8.1.0219/b.dmp"));
}

TEST_F(DumpUploadTest, WrongUsageSendsNothing)
{
    EXPECT_EQ(2, RunUploader({dumps_.string()}));
    EXPECT_EQ(2, RunUploader({dumps_.string(), server_.Url("/up"), "extra"}));
    EXPECT_EQ(0u, server_.RequestCount());
    EXPECT_TRUE(fs::exists(dumps_ / "3.7.5.0601/a.dmp"));
}

} // namespace
