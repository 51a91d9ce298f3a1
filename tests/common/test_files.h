#ifndef HX_TEST_TEST_FILES_H
#define HX_TEST_TEST_FILES_H

#include <string>

namespace hx_test {

// A fresh folder under /tmp, removed with everything in it (links are removed,
// never followed) when the object goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::string &Path() const { return path_; }

private:
    std::string path_;
};

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string &path);
// Replaces the file's bytes; throws std::runtime_error when it cannot be written,
// so a fixture that was not made never passes for one that was.
void WriteFile(const std::string &path, const std::string &content);
// True for anything at the path, a dangling link included.
bool PathExists(const std::string &path);

} // namespace hx_test

#endif // HX_TEST_TEST_FILES_H
