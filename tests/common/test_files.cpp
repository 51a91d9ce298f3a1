/*
 * Gives tests a self-removing folder under /tmp and small helpers to read, write and probe files.
 * Only folder creation and writes throw; reads and probes report failure through their return
 * value.
 */
#include "test_files.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace hx_test {

TempFolder::TempFolder()
{
    char pattern[] = "/tmp/hx-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the buffer, so checking the stream afterwards also catches errors that occur
    // only on that final write.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

bool PathExists(const std::string &path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

} // namespace hx_test
