/*
 * Backs a HostByteSource with either a copy out of a memory block or a pread loop on a descriptor,
 * which travels as a number inside the context pointer. Neither reader checks the range;
 * HostReadAt compares it with the source's size before it calls them.
 */
#include "host/sys/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

bool ReadMemory(const void* context, uint64_t offset, void* destination, size_t count) {
  if (count == 0) return true;
  std::memcpy(destination, static_cast<const uint8_t*>(context) + offset, count);
  return true;
}

bool ReadFile(const void* context, uint64_t offset, void* destination, size_t count) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(context));
  uint8_t* out = static_cast<uint8_t*>(destination);
  while (count > 0) {
    // pread may deliver fewer bytes than asked, so the loop goes on behind them; 0 means the file
    // ended early and fails like an error.
    ssize_t got = pread(fd, out, count, off_t(offset));
    if (got <= 0) return false;
    out += got;
    offset += uint64_t(got);
    count -= size_t(got);
  }
  return true;
}

}  // namespace

HostByteSource HostByteSourceMemory(const uint8_t* data, size_t size) { return {data, size, ReadMemory}; }

HostFileSource::HostFileSource(const char* path) {
  // Without waiting: a FIFO or a device is opened only to be refused as no regular file.
  fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) return;
  source = {reinterpret_cast<const void*>(intptr_t(fd)), uint64_t(st.st_size), ReadFile};
}

HostFileSource::~HostFileSource() {
  if (fd >= 0) close(fd);
}
