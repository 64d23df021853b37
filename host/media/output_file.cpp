#include "host/media/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr size_t kBufferBytes = 4u << 20;
// Blocks from this size on (video samples, uncompressed frames) go straight to the file: copying them
// into the buffer first would only add a pass over memory.
constexpr size_t kDirectBytes = 64u << 10;

bool WriteAll(int fd, const uint8_t* data, size_t size, uint64_t offset) {
  while (size) {
    const ssize_t done = pwrite(fd, data, size, off_t(offset));
    if (done <= 0) return false;
    data += done;
    size -= size_t(done);
    offset += uint64_t(done);
  }
  return true;
}

bool AllZeros(const uint8_t* data, size_t size) {
  static const uint8_t kZeros[64 << 10] = {};
  for (size_t at = 0; at < size; at += sizeof kZeros)
    if (std::memcmp(data + at, kZeros, std::min(size - at, sizeof kZeros)) != 0) return false;
  return true;
}

void Flush(HostOutputFile* f) {
  if (f->buffer.empty()) return;
  const uint64_t at = f->size - f->buffer.size();
  if (!f->failed && !WriteAll(f->fd, f->buffer.data(), f->buffer.size(), at)) f->failed = true;
  f->buffer.clear();
}

std::atomic<uint32_t> temporaryCounter{0};

}  // namespace

bool HostOutputOpen(HostOutputFile* f, const char* path) {
  f->path = path;
  // A name of its own for every file being written, so that two writers, or a file left of that name,
  // never write into each other.
  f->temporary = f->path + "." + std::to_string(getpid()) + "." + std::to_string(temporaryCounter.fetch_add(1)) +
                 ".partial";
  f->fd = open(f->temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  f->size = 0;
  f->failed = f->fd < 0;
  f->buffer.reserve(kBufferBytes);
  return f->fd >= 0;
}

void HostOutputAppend(HostOutputFile* f, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (size >= kDirectBytes || f->buffer.size() + size > kBufferBytes) Flush(f);
  if (size >= kDirectBytes) {
    // A large block of nothing but zeros is not written: the file keeps a hole there, which reads as
    // zeros and takes no disk space (black uncompressed frames, padding).
    if (!AllZeros(p, size) && !f->failed && !WriteAll(f->fd, p, size, f->size)) f->failed = true;
  } else {
    f->buffer.insert(f->buffer.end(), p, p + size);
  }
  f->size += size;
}

void HostOutputPatch(HostOutputFile* f, uint64_t offset, const void* data, size_t size) {
  Flush(f);
  if (!f->failed && !WriteAll(f->fd, static_cast<const uint8_t*>(data), size, offset)) f->failed = true;
}

bool HostOutputCommit(HostOutputFile* f) {
  Flush(f);
  // The file's length, should it end in a hole.
  if (!f->failed && ftruncate(f->fd, off_t(f->size)) != 0) f->failed = true;
  if (f->fd >= 0 && close(f->fd) != 0) f->failed = true;
  f->fd = -1;
  if (!f->failed && std::rename(f->temporary.c_str(), f->path.c_str()) == 0) return true;
  unlink(f->temporary.c_str());
  return false;
}

void HostOutputAbandon(HostOutputFile* f) {
  if (f->fd >= 0) close(f->fd);
  f->fd = -1;
  unlink(f->temporary.c_str());
  f->buffer.clear();
}
