// Tests only: how many inotify instances this process holds open, from its descriptors' links in
// /proc, so that a test sees a folder watch that was not torn down.
#pragma once

#include <filesystem>
#include <system_error>

inline int OpenInotifyInstances() {
  int count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code gone;  // the iterator's own descriptor closes before it is read
    count += std::filesystem::read_symlink(entry.path(), gone).string() == "anon_inode:inotify";
  }
  return count;
}
