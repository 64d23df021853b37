/*
 * Tells whether a folder can hold a huge, mostly empty file: it compares the process's file size
 * limit and the free space first, then writes a single byte at the far end of a probe file and
 * counts the blocks this took.
 */
#include "host/media/testing/sparse_room.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr unsigned long long kRealBytes = 256ull << 20;

}  // namespace

std::string HostTestSparseRoom(const std::string& folder, unsigned long long bytes) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < bytes)
    return "files may not grow to " + std::to_string(bytes) + " bytes here (RLIMIT_FSIZE)";
  struct statvfs space{};
  if (statvfs(folder.c_str(), &space) != 0 || (unsigned long long)space.f_bavail * space.f_frsize < kRealBytes)
    return "the file system of " + folder + " has less than 256 MiB free";
  const std::string probe = folder + "/sparse-probe";
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot make a file in " + folder;
  struct stat status{};
  // The byte at bytes - 1 makes the file exactly `bytes` long with a gap before it.
  const bool written = pwrite(fd, "", 1, off_t(bytes - 1)) == 1 && fstat(fd, &status) == 0;
  close(fd);
  unlink(probe.c_str());
  if (!written) return "the file system of " + folder + " takes no file of " + std::to_string(bytes) + " bytes";
  // st_blocks counts units of 512 bytes, so more than 2048 of them (1 MiB) means that the gap was
  // filled with real blocks.
  if ((unsigned long long)status.st_blocks * 512 > (1u << 20)) return "the file system of " + folder + " keeps no holes";
  return "";
}
