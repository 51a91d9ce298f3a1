#ifndef HX_SHARE_LINUX_FILE_REPLACE_LINUX_H
#define HX_SHARE_LINUX_FILE_REPLACE_LINUX_H

#include <string>
#include <sys/types.h>

// Whole-file reads and crash-safe whole-file writes for the files the root
// programs change on the host. A reader of the file sees either the old bytes or
// the new ones, never a part: the new content goes to a temporary file beside
// the real one, is flushed to the disk and then renamed over it. A write that
// fails (a full disk above all) leaves the old bytes as they were.
namespace file_replace {

enum class Links {
    // A link at path is resolved and its target replaced; the link stays, and
    // the file keeps its mode and owner.
    kFollow,
    // Whatever stands at path, a link included, is replaced by a new regular
    // file of the caller's own, whatever the old one's mode and owner were.
    kReplace,
};

// Reads the whole file into *content; false, with the cause in *error, when it
// cannot be opened or read.
bool ReadAll(const std::string &path, std::string *content, std::string *error);
// The same from an open descriptor, to its end; the cause in *error_number.
bool ReadAll(int fd, std::string *content, int *error_number);

// Replaces the file at path by content. A new file (and, with kReplace, any
// file) gets new_file_mode. When path is a mount point of its own (a file bound
// over it, as container runtimes do with /etc/resolv.conf) no rename can reach
// it: the bytes are then written in place, and the old ones written back if
// that fails. False, with the step, the path and the system's reason in *error,
// when the content could not be written; the file is then as it was.
bool Replace(const std::string &path, const std::string &content, Links links, mode_t new_file_mode,
             std::string *error);

} // namespace file_replace

#endif // HX_SHARE_LINUX_FILE_REPLACE_LINUX_H
