#ifndef CONTROLLER_SIM_PRIVATE_FOLDER_H
#define CONTROLLER_SIM_PRIVATE_FOLDER_H

#include "unique_fd.h"

#include <memory>
#include <string>
#include <sys/types.h>

namespace controller_sim {

// A folder that only its owner can change, for keys and certificates. It is
// created owner-only when missing; an existing one must be a directory (not
// a link) of the effective user that nobody else may write. Files in it are
// never reached through a link: reads refuse links, writes go to a new file
// that replaces the old name in one step. Every check is made on the open
// descriptor, so nothing can be swapped between check and use.
class PrivateFolder {
public:
    static std::unique_ptr<PrivateFolder> Open(const std::string &path, std::string *error);

    const std::string &Path() const { return path_; }
    std::string PathOf(const std::string &name) const { return path_ + "/" + name; }
    // True when a regular file of that name is there (links do not count).
    bool Has(const std::string &name) const;
    // A regular file of ours, not a link, that nobody else may write.
    bool Read(const std::string &name, std::string *content, std::string *error) const;
    bool Write(const std::string &name, const std::string &content, mode_t mode,
               std::string *error) const;

private:
    PrivateFolder(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

    std::string path_;
    UniqueFd fd_;
};

} // namespace controller_sim

#endif
