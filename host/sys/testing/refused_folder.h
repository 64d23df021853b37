// Tests only: a folder that the batch hand-off refuses, made at a path for the life of the object:
// a folder of a mode and owner (another user's needs root), or a link to another folder.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

struct RefusedFolder {
  std::string path;
  bool made;

  RefusedFolder(const std::string& at, mode_t mode, uid_t owner, const std::string& linkTo) : path(at) {
    made = linkTo.empty() ? mkdir(at.c_str(), 0700) == 0 && chmod(at.c_str(), mode) == 0 &&
                                chown(at.c_str(), owner, gid_t(-1)) == 0
                          : symlink(linkTo.c_str(), at.c_str()) == 0;
  }
  ~RefusedFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  RefusedFolder(const RefusedFolder&) = delete;
  RefusedFolder& operator=(const RefusedFolder&) = delete;
};
