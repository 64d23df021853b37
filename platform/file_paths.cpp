#include "platform/file_paths.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// The code of a failure with ENOENT: "not found" when the file's folder exists and the file does
// not; a missing folder is another failure.
PathResult MissingFileResult(const char* path) {
  std::string folder(path);
  size_t slash = folder.find_last_of('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  struct stat info;
  if (lstat(path, &info) == 0 || stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return PATH_FAILED;
  return PATH_NOT_FOUND;
}

}  // namespace

PathResult PathDeleteFile(const char* path) {
  if (unlink(path) == 0) return PATH_DONE;
  return errno == ENOENT ? MissingFileResult(path) : PATH_FAILED;
}

PathResult PathRenameFile(const char* newPath, const char* existingPath) {
  if (renameat2(AT_FDCWD, existingPath, AT_FDCWD, newPath, RENAME_NOREPLACE) == 0) return PATH_DONE;
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
    // A file system without the no-replace rename: a hard link also refuses an existing name.
    if (link(existingPath, newPath) == 0) {
      if (unlink(existingPath) == 0) return PATH_DONE;
      unlink(newPath);
      return PATH_FAILED;
    }
  }
  // ENOENT also means a missing folder of the new name; only a missing existing file is "not found".
  return errno == ENOENT ? MissingFileResult(existingPath) : PATH_FAILED;
}

PathResult PathReplaceFile(const char* newPath, const char* existingPath) {
  if (rename(existingPath, newPath) == 0) return PATH_DONE;
  return errno == ENOENT ? MissingFileResult(existingPath) : PATH_FAILED;
}

int PathOpenForReading(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  // Reads wait for data again, as on any other file.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}
