/*
 * Watches, with inotify on a background thread, the folder of the resolver file and the folder of
 * the file its path resolves to, and calls back when an event there names that file. The
 * constructor starts Loop only once both watches are set up; the destructor signals the eventfd
 * and joins. Loop polls both descriptors, ends as soon as the eventfd is readable, and otherwise
 * reads a batch of events and calls back at most once per batch.
 */
#include "resolver_file_watch.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <utility>

namespace {

// A write in place ends with a close; a replacement arrives by rename or as a
// new file.
const uint32_t kChangeEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE;
// Room for at least 16 events even when each carries a name of the greatest length.
const size_t kEventBufferSize = 16 * (sizeof(inotify_event) + NAME_MAX + 1);

std::string FolderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

ResolverFileWatch::ResolverFileWatch(const std::string &resolver_file, Callback on_change)
    : on_change_(std::move(on_change)), inotify_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
      stop_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!inotify_.Valid() || !stop_.Valid()) {
        perror("resolver file watch");
        return;
    }
    char target[PATH_MAX];
    // paths[1] is the resolved target when realpath succeeds, else the same path again; both may
    // then name one folder, and inotify then gives both watches the same descriptor.
    const std::string paths[2] = {resolver_file,
                                  realpath(resolver_file.c_str(), target) ? target : resolver_file};
    for (int i = 0; i < 2; ++i) {
        names_[i] = NameOf(paths[i]);
        watches_[i] = inotify_add_watch(inotify_.Get(), FolderOf(paths[i]).c_str(), kChangeEvents);
        if (watches_[i] < 0) {
            fprintf(stderr, "resolver file watch: %s: %s\n", FolderOf(paths[i]).c_str(),
                    strerror(errno));
            // Returning before the thread starts leaves Running false and gives the destructor
            // nothing to stop.
            return;
        }
    }
    thread_ = std::thread(&ResolverFileWatch::Loop, this);
}

ResolverFileWatch::~ResolverFileWatch()
{
    if (thread_.joinable()) {
        const uint64_t one = 1;
        if (write(stop_.Get(), &one, sizeof(one)) < 0) {
            perror("resolver file watch stop");
        }
        thread_.join();
    }
}

void ResolverFileWatch::Loop()
{
    alignas(inotify_event) char buffer[kEventBufferSize];
    for (;;) {
        pollfd fds[2] = {{inotify_.Get(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            perror("resolver file watch");
            return;
        }
        // The stop request is checked before the inotify read, so once stop is signalled, pending
        // changes are no longer reported.
        if (fds[1].revents != 0) {
            return;
        }
        // The descriptor is non-blocking: a failed read gives size -1 and the batch loop below
        // does not run.
        const ssize_t size = read(inotify_.Get(), buffer, sizeof(buffer));
        bool changed = false;
        for (ssize_t offset = 0; offset < size;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            for (int i = 0; i < 2; ++i) {
                changed = changed ||
                          (event->wd == watches_[i] && event->len > 0 && names_[i] == event->name);
            }
            // Events vary in length: each is the fixed header followed by len bytes of name.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        if (changed) {
            on_change_();
        }
    }
}
