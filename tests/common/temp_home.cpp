/*
 * Creates a unique temporary folder with mkdtemp, records whether HOME and XDG_CONFIG_HOME were
 * set and to what, then points both into the folder. The destructor sets each variable back or
 * unsets it, then deletes the folder.
 */
#include "temp_home.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace hx_test {

namespace {

void Restore(const char *name, bool had, const std::string &value)
{
    if (had) {
        setenv(name, value.c_str(), 1);
    } else {
        unsetenv(name);
    }
}

} // namespace

TempHome::TempHome()
{
    std::string pattern = std::filesystem::temp_directory_path().string() + "/hx-home-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, null-terminated copy of the
    // pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = buffer.data();

    if (const char *home = getenv("HOME")) {
        hadHome_ = true;
        oldHome_ = home;
    }
    if (const char *config = getenv("XDG_CONFIG_HOME")) {
        hadConfigHome_ = true;
        oldConfigHome_ = config;
    }
    setenv("HOME", path_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (path_ + "/.config").c_str(), 1);
}

TempHome::~TempHome()
{
    Restore("HOME", hadHome_, oldHome_);
    Restore("XDG_CONFIG_HOME", hadConfigHome_, oldConfigHome_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace hx_test
