/*
 * Tests HXPathUtil against the real file system. GetAppModulePath must give the running program's
 * folder without a trailing slash, and the pathutil_test binary must exist in it. mkdirs must
 * create nested folders, accept existing folders and trailing slashes, and refuse an empty path or
 * one under /proc.
 */
#include "platformsdk.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

TEST(HXPathUtil, ModulePathIsTheFolderOfTheRunningProgram)
{
    const std::string folder = HXPathUtil::GetAppModulePath();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE('/', folder.back());
    struct stat info;
    EXPECT_EQ(0, stat((folder + "/pathutil_test").c_str(), &info));
}

TEST(HXPathUtil, MkdirsCreatesMissingParentsAndAcceptsExistingFolders)
{
    char base[] = "/tmp/hxpathutil-XXXXXX";
    // mkdtemp replaces the XXXXXX in base, so base then names the folder that was made. remove_all
    // deletes it at the end.
    ASSERT_NE(nullptr, mkdtemp(base));
    const std::string deep = std::string(base) + "/a/b/c";
    EXPECT_TRUE(HXPathUtil::mkdirs(deep));
    EXPECT_TRUE(HXPathUtil::mkdirs(deep + "/"));
    EXPECT_TRUE(HXPathUtil::mkdirs(deep));
    EXPECT_FALSE(HXPathUtil::mkdirs(""));
    EXPECT_FALSE(HXPathUtil::mkdirs("/proc/self/hx-cannot-exist"));
    std::filesystem::remove_all(base);
}
