// A folder of the fuzz target's own for the files it writes, on a memory file system when there is
// one, removed when the process ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

struct FuzzFolder {
  std::string path;
  explicit FuzzFolder(const char* prefix) {
    std::string pattern = (std::filesystem::is_directory("/dev/shm") ? "/dev/shm/" : "/tmp/") + std::string(prefix) +
                          "-XXXXXX";
    path = mkdtemp(pattern.data());
  }
  ~FuzzFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};
