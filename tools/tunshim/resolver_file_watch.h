#ifndef TUNSHIM_RESOLVER_FILE_WATCH_H
#define TUNSHIM_RESOLVER_FILE_WATCH_H

#include "unique_fd.h"

#include <functional>
#include <string>
#include <thread>

// Calls back, on its own thread, whenever the resolver file may have been
// written: in place (closed after writing) or replaced by a rename or a new
// file. The folders of both the path and the file it links to are watched,
// since a manager may rewrite either. The callback also runs after the
// watcher's owner writes the file itself, and must tell that apart.
class ResolverFileWatch {
public:
    using Callback = std::function<void()>;

    ResolverFileWatch(const std::string &resolver_file, Callback on_change);
    ~ResolverFileWatch();
    ResolverFileWatch(const ResolverFileWatch &) = delete;
    ResolverFileWatch &operator=(const ResolverFileWatch &) = delete;

    // The watch runs: inotify took both folders.
    bool Running() const { return thread_.joinable(); }

private:
    void Loop();

    std::string names_[2]; // the file's name in each watched folder
    int watches_[2] = {-1, -1};
    Callback on_change_;
    UniqueFd inotify_;
    UniqueFd stop_; // an eventfd that ends the loop
    std::thread thread_;
};

#endif // TUNSHIM_RESOLVER_FILE_WATCH_H
