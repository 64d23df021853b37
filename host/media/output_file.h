// A file being written under a temporary name of its own beside its final one: small appends go through a buffer,
// earlier bytes can be patched, any failed write sets the error flag, and only a commit without error
// renames it into place (an old file of that name stays until then). Abandoning removes it. Large
// blocks of zeros are left as holes, so a file of mostly empty frames stays small on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct HostOutputFile {
  int fd = -1;
  std::string path, temporary;
  uint64_t size = 0;  // bytes appended so far
  std::vector<uint8_t> buffer;
  bool failed = false;
};

bool HostOutputOpen(HostOutputFile* file, const char* path);
void HostOutputAppend(HostOutputFile* file, const void* data, size_t size);
// Overwrites bytes already appended.
void HostOutputPatch(HostOutputFile* file, uint64_t offset, const void* data, size_t size);
// Renames into place when nothing failed; true when the file is there.
bool HostOutputCommit(HostOutputFile* file);
void HostOutputAbandon(HostOutputFile* file);

// Big- and little-endian appends into a byte vector; bytes past the eighth are zeros.
inline void PutBe(std::vector<uint8_t>* out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out->push_back(i < 8 ? uint8_t(value >> (8 * i)) : 0);
}
inline void PutLe(std::vector<uint8_t>* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(i < 8 ? uint8_t(value >> (8 * i)) : 0);
}
inline void PutTag(std::vector<uint8_t>* out, const char* fourcc) { out->insert(out->end(), fourcc, fourcc + 4); }
