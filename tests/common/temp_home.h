#ifndef HX_TEST_TEMP_HOME_H
#define HX_TEST_TEMP_HOME_H

#include <string>

namespace hx_test {

// Points HOME (and the XDG folders that follow it) at a fresh temporary folder
// for the life of the object, so that the client's data folder never touches
// the real one. Restores the old values and removes the folder afterwards.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    const std::string &path() const { return path_; }
    // Where HXDataFolder() points while this object lives.
    std::string DataFolder() const { return path_ + "/Documents/QRVSDP Files"; }

private:
    std::string path_;
    std::string oldHome_;
    std::string oldConfigHome_;
    bool hadHome_ = false;
    bool hadConfigHome_ = false;
};

} // namespace hx_test

#endif // HX_TEST_TEMP_HOME_H
