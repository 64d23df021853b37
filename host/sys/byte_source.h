// Bytes read at absolute positions from a file or a memory block, for readers that look at a few
// places of a file that may be large (executables with videos appended).
#pragma once

#include <cstddef>
#include <cstdint>

struct HostByteSource {
  const void* context;
  uint64_t size;
  // True when all `count` bytes at `offset` were read.
  bool (*readAt)(const void* context, uint64_t offset, void* destination, size_t count);
};

// A source over a memory block that outlives it.
HostByteSource HostByteSourceMemory(const uint8_t* data, size_t size);

// A source over a regular file opened for reading (anything else is not opened); closes it on
// destruction.
struct HostFileSource {
  HostByteSource source{};
  int fd = -1;
  explicit HostFileSource(const char* path);
  ~HostFileSource();
  HostFileSource(const HostFileSource&) = delete;
  HostFileSource& operator=(const HostFileSource&) = delete;
  bool IsOpen() const { return fd >= 0; }
};

// Reads `count` bytes at `offset` when they lie wholly inside the source.
inline bool HostReadAt(const HostByteSource& source, uint64_t offset, void* destination, size_t count) {
  return offset <= source.size && count <= source.size - offset && source.readAt(source.context, offset, destination, count);
}
