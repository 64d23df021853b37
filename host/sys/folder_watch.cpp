#include "host/sys/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

struct SysFolderWatch {
  int descriptor;  // an inotify instance that watches the one folder
};

namespace {

constexpr uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;
constexpr uint32_t kFolderEvents = IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

SysFolderWatch* SysFolderWatchOpen(const char* folder) {
  const int descriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (descriptor < 0) return nullptr;
  if (inotify_add_watch(descriptor, folder, kNameEvents | kFolderEvents | IN_ONLYDIR) < 0) {
    const int error = errno;
    close(descriptor);
    errno = error;
    return nullptr;
  }
  return new SysFolderWatch{descriptor};
}

bool SysFolderWatchChanged(SysFolderWatch* watch) {
  if (!watch) return false;
  // Every event counts, the end of the watch and a queue that overflowed included; only whether
  // there was one matters, so the events are read and dropped.
  alignas(inotify_event) char events[16384];
  bool changed = false;
  for (;;) {
    const ssize_t got = read(watch->descriptor, events, sizeof events);
    if (got > 0) {
      changed = true;
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return changed;
    }
  }
}

void SysFolderWatchClose(SysFolderWatch* watch) {
  if (!watch) return;
  close(watch->descriptor);
  delete watch;
}
