// Feeds arbitrary file contents to the line reader, checked against a plain splitter, then runs an
// operation script from the same bytes (reads, bit-field writes, seeks) on the file and checks that
// positions, sizes and short reads stay consistent. Byte 0 picks the line capacity, byte 1 the
// split between the file contents and the script.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/buf_file.h"

namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "buf_file_fuzz: %s\n", what);
  std::abort();
}

// A file in memory, named through /proc so that BufFile opens it by path.
const std::string& ScratchPath() {
  // The descriptor is created once and stays open for the life of the process, so the path stays
  // valid and every input reuses the same file. A failed creation gives -1, and WriteScratch stops
  // on the path that results.
  static const std::string path = "/proc/self/fd/" + std::to_string(memfd_create("buf_file_fuzz", 0));
  return path;
}

void WriteScratch(const uint8_t* data, size_t size) {
  BufFile* file = BufFileCreate(0, ScratchPath().c_str());
  Check(file != nullptr, "cannot create the scratch file");
  BufFileWriteBytes(file, data, int32_t(size));
  Check(BufFileClose(file), "writing the scratch file failed");
}

// Each call takes at most capacity - 1 bytes, leaving room for the terminating zero. With capacity
// 4, "abcdef\n" comes back as "abc", "def" and an empty line, at positions 3, 6 and 7.
void CheckLines(const uint8_t* data, size_t size, int32_t capacity) {
  BufFile* file = BufFileOpen(4096, ScratchPath().c_str(), BUF_FILE_READ_ONLY);
  std::vector<char> line(size_t(capacity) + 1);
  size_t position = 0;
  while (!BufFileAtEnd(file)) {
    BufFileReadLine(file, line.data(), capacity);
    size_t taken = 0;
    while (taken < size_t(capacity - 1) && position + taken < size)
      if (data[position + taken++] == '\n') break;
    std::string expected(reinterpret_cast<const char*>(data + position), taken);
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
    // memcmp rather than strcmp, since the contents may hold zero bytes.
    Check(std::memcmp(line.data(), expected.data(), expected.size()) == 0 && line[expected.size()] == 0,
          "line differs");
    position += taken;
    Check(BufFileTell(file) == position, "line read left the wrong position");
  }
  Check(position == size, "lines did not cover the file");
  BufFileClose(file);
}

// The script must not be empty: its first byte picks the open mode and is also the first
// operation.
void RunScript(const uint8_t* script, size_t size) {
  BufFile* file = BufFileOpen(script[0] % 2 ? 4096 : 0, ScratchPath().c_str(), 0);
  std::vector<uint8_t> bytes(5000);
  // Three bytes make a step, the operation and a little-endian 16-bit argument; one or two left
  // over are ignored.
  for (size_t i = 0; i + 2 < size; i += 3) {
    uint32_t argument = uint32_t(script[i + 1]) | uint32_t(script[i + 2]) << 8;
    uint64_t before = BufFileTell(file);
    switch (script[i] % 10) {
      // Targets reach up to 7 bytes past the end, which the position check below does not allow as
      // a result. The 8 also keeps the divisor above zero for an empty file.
      case 0: BufFileSeek(file, argument % (BufFileSize(file) + 8)); break;
      case 1: {
        uint32_t count = argument % bytes.size();
        int32_t read = BufFileReadBytes(file, bytes.data(), int32_t(count));
        Check(read >= 0 && uint32_t(read) <= count, "read more than asked");
        for (uint32_t j = uint32_t(read); j < count; ++j) Check(bytes[j] == 0, "short read left bytes undefined");
        break;
      }
      case 2: BufFileReadByte(file); break;
      case 3: BufFileReadU32(file); break;
      // The multiplication spreads the 16-bit argument over 32 bits; widths run from 1 to 32.
      case 4: BufFileWriteBits(file, argument * 0x9E3779B9u, 1 + argument % 32); break;
      case 5: BufFileWrite(file, script, int32_t(argument % (size + 1))); break;
      case 6: BufFileAlignByte(file); break;
      case 7: BufFileWriteU16(file, argument); break;
      case 8: {
        char line[300];
        BufFileReadLine(file, line, int32_t(argument % sizeof line));
        break;
      }
      default: BufFileFlush(file, false);
    }
    Check(BufFileTell(file) <= BufFileSize(file), "position beyond the size");
    // No step moves further forward than its 16-bit argument allows, 65,535 bytes; backward seeks
    // pass.
    Check(BufFileTell(file) <= before + 70000, "position jumped");
  }
  Check(BufFileClose(file), "closing failed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 1 << 16) return 0;
  int32_t capacity = 2 + data[0] % 63;
  // With 102 bytes and a split byte of 128, split is 52: 50 bytes of contents, 50 of script.
  size_t split = 2 + (size - 2) * data[1] / 255;
  WriteScratch(data + 2, split - 2);
  CheckLines(data + 2, split - 2, capacity);
  if (split < size) RunScript(data + split, size - split);
  return 0;
}
