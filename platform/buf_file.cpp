/*
 * Reads and writes a file through one aligned buffer whose offsets change meaning with mode.
 * BufFileTell derives the current position from them, and the two switch functions take that
 * position before changing the mode and seek back to it afterwards. Small transfers go through the
 * buffer; large ones go straight to the system once the buffer is used up or written out. Bits
 * that do not fill a byte wait in bitBuffer until more bits, an alignment or a flush complete it.
 * Write failures collect in error, which BufFileClose turns into its result.
 */
#include "platform/buf_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file_paths.h"
#include "platform/mem_alloc.h"

namespace {

constexpr uint32_t kMinBufferSize = 4096;
constexpr uint32_t kBufferAlignment = 4096;
// Largest single system transfer; longer ones loop.
constexpr uint64_t kMaxTransfer = uint64_t(1) << 30;

bool IsOpen(const BufFile* file) { return file && file->handle >= 0; }

// Runs a system transfer until count bytes moved, the file ended or the system failed (a full disk,
// a read-only file); returns what moved.
template <class Transfer>
uint64_t TransferAll(uint64_t count, Transfer transfer) {
  uint64_t total = 0;
  while (total < count) {
    ssize_t moved = transfer(total, std::min(count - total, kMaxTransfer));
    // An interrupted call moved nothing, so the same piece is tried again.
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) break;
    total += uint64_t(moved);
  }
  return total;
}

uint64_t ReadAll(int handle, uint8_t* destination, uint64_t count) {
  return TransferAll(count, [&](uint64_t done, uint64_t size) { return read(handle, destination + done, size); });
}

uint64_t WriteAll(int handle, const uint8_t* data, uint64_t count) {
  return TransferAll(count, [&](uint64_t done, uint64_t size) { return write(handle, data + done, size); });
}

// Writes the buffered bytes; a short write sets the error flag.
void WriteBuffer(BufFile* file) {
  if (file->bufferOffset == 0) return;
  uint64_t written = WriteAll(file->handle, file->buffer, file->bufferOffset);
  if (written < file->bufferOffset) file->error = 1;
  // The position advances by what the system took, so it still matches the system pointer after a
  // short write. The buffer is emptied either way.
  file->bufferFilePosition += written;
  file->bufferOffset = 0;
}

// Allocates the buffer on first use; without memory every transfer goes straight to the system.
void EnsureBuffer(BufFile* file) {
  if (file->rawBuffer || file->bufferSize == 0) return;
  // The extra 4095 bytes leave room to move the start up to a multiple of 4096: a block at 0x10010
  // gives a buffer at 0x11000.
  file->rawBuffer = static_cast<uint8_t*>(MemAlloc(uint64_t(file->bufferSize) + kBufferAlignment - 1));
  if (!file->rawBuffer) {
    // With bufferEnd at 0 the buffer has neither data nor room, so reads and writes fall through
    // to their direct transfers. A bufferSize of 0 also keeps the allocation from being tried
    // again.
    file->bufferSize = file->bufferEnd = file->bufferOffset = 0;
    return;
  }
  uintptr_t start = (reinterpret_cast<uintptr_t>(file->rawBuffer) + kBufferAlignment - 1) & ~uintptr_t(kBufferAlignment - 1);
  file->buffer = reinterpret_cast<uint8_t*>(start);
}

// The flush must run while the mode is still writing, or the buffered bytes would stay unwritten.
// Setting bufferOffset to bufferEnd then keeps those bytes from being taken for read-ahead. If the
// flush completed a pending byte, the file stands one byte further on, and the seek goes back over
// it.
void SwitchToReading(BufFile* file) {
  uint64_t position = BufFileTell(file);
  BufFileFlush(file, false);
  file->bufferOffset = file->bufferEnd;
  file->mode = BUF_FILE_READING;
  BufFileSeek(file, position);
}

// The read-ahead is dropped and writing starts at the current position with the whole buffer.
void SwitchToWriting(BufFile* file) {
  // The system pointer stands behind the read-ahead. With 4096 bytes read from position 0 and 100
  // of them used, position is 100, but after the change of mode BufFileTell gives 4096, so the
  // seek moves the system pointer back to 100.
  uint64_t position = BufFileTell(file);
  file->bufferOffset = 0;
  file->bitCount = 0;
  file->mode = BUF_FILE_WRITING;
  file->bufferEnd = file->bufferSize;
  BufFileSeek(file, position);
}

BufFile* NewFile(int32_t bufferSize, const char* path) {
  auto* file = static_cast<BufFile*>(MemAlloc(sizeof(BufFile)));
  if (!file) return nullptr;
  std::memset(file, 0, sizeof(BufFile));
  file->handle = -1;
  size_t pathLength = std::strlen(path);
  file->path = static_cast<char*>(MemAlloc(pathLength + 1));
  if (!file->path) {
    MemFree(file);
    return nullptr;
  }
  std::memcpy(file->path, path, pathLength + 1);
  // Widened before the negation because the lowest int32_t has no positive counterpart. A request
  // of -8192 gives 8192; 1024 and 0 give 4096.
  int64_t size = bufferSize < 0 ? -int64_t(bufferSize) : int64_t(bufferSize);
  file->bufferSize = uint32_t(std::max<int64_t>(size, kMinBufferSize));
  file->bufferEnd = file->bufferSize;
  file->sizeCache = -1;
  if (bufferSize == 0) EnsureBuffer(file);
  return file;
}

void FreeFile(BufFile* file) {
  // The block to free is rawBuffer; buffer may point inside it.
  MemFree(file->rawBuffer);
  MemFree(file->path);
  MemFree(file);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Opening and closing

BufFile* BufFileOpen(int32_t bufferSize, const char* path, int32_t access) {
  if (!path) return nullptr;
  int handle = access == BUF_FILE_READ_ONLY ? PathOpenForReading(path) : open(path, O_RDWR | O_CLOEXEC);
  if (handle < 0) return nullptr;
  struct stat info;
  // A folder can be opened for reading like a file, so its type is checked here.
  if (fstat(handle, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(handle);
    return nullptr;
  }
  BufFile* file = NewFile(bufferSize, path);
  if (!file) {
    close(handle);
    return nullptr;
  }
  posix_fadvise(handle, 0, 0, POSIX_FADV_SEQUENTIAL);
  file->handle = handle;
  file->mode = BUF_FILE_READING;
  file->bufferOffset = file->bufferEnd;  // the buffer counts as used up
  return file;
}

BufFile* BufFileCreateEx(int32_t bufferSize, const char* path, int32_t) {
  if (!path) return nullptr;
  int handle = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (handle < 0) return nullptr;
  BufFile* file = NewFile(bufferSize, path);
  if (!file) {
    close(handle);
    return nullptr;
  }
  posix_fadvise(handle, 0, 0, POSIX_FADV_SEQUENTIAL);
  file->handle = handle;
  file->mode = BUF_FILE_WRITING;
  return file;
}

BufFile* BufFileCreate(int32_t bufferSize, const char* path) { return BufFileCreateEx(bufferSize, path, 0); }

BufFile* BufFileCreateShared(int32_t bufferSize, const char* path) { return BufFileCreateEx(bufferSize, path, 1); }

bool BufFileClose(BufFile* file) {
  if (!file) return true;
  bool closedCleanly = true;
  if (file->handle >= 0) {
    // The flush comes first so that a failure in it still reaches the result, and error is read
    // before FreeFile releases the object.
    BufFileFlush(file, false);
    closedCleanly = close(file->handle) == 0;
    file->handle = -1;
  }
  bool complete = closedCleanly && !file->error;
  FreeFile(file);
  return complete;
}

void BufFileFlush(BufFile* file, bool writeThrough) {
  if (!IsOpen(file)) return;
  if (file->mode == BUF_FILE_WRITING) {
    // The pending byte has to enter the buffer before the buffer is written, or it would miss this
    // flush.
    BufFileAlignByte(file);
    WriteBuffer(file);
    // A file system that cannot sync (a pipe, a device) loses nothing by it; any other failure means
    // written data may not have reached the disk.
    if (writeThrough && fsync(file->handle) != 0 && errno != EINVAL && errno != EROFS) file->error = 1;
  }
  file->bitCount = 0;
}

// ---------------------------------------------------------------------------------------------
// Reading

int32_t BufFileReadBytes(BufFile* file, void* destination, int32_t count) {
  if (!IsOpen(file) || count <= 0) return 0;
  if (file->mode == BUF_FILE_WRITING) SwitchToReading(file);
  EnsureBuffer(file);
  auto* out = static_cast<uint8_t*>(destination);
  uint32_t remaining = uint32_t(count);
  // Each pass copies what the buffer holds, then refills it. Asking for 16 bytes of a 10-byte file
  // copies 10, refills with nothing and leaves for the direct read, which gets nothing either; 6
  // zeros are stored and 10 is returned.
  for (;;) {
    uint32_t take = std::min(remaining, file->bufferEnd - file->bufferOffset);
    if (take > 0) std::memcpy(out, file->buffer + file->bufferOffset, take);
    file->bufferOffset += take;
    out += take;
    remaining -= take;
    if (remaining == 0) return count;
    // A remainder at least as large as the last fill goes straight to the destination. At the end
    // of the file bufferEnd is 0, so this test also ends the loop.
    if (remaining >= file->bufferEnd) break;
    uint64_t got = ReadAll(file->handle, file->buffer, file->bufferSize);
    file->bufferEnd = uint32_t(got);
    file->bufferFilePosition += got;
    file->bufferOffset = 0;
  }
  uint64_t got = ReadAll(file->handle, out, remaining);
  file->bufferFilePosition += got;
  std::memset(out + got, 0, remaining - got);
  return count - int32_t(remaining - got);
}

int32_t BufFileRead(BufFile* file, void* destination, int32_t count) {
  return BufFileReadBytes(file, destination, count);
}

uint32_t BufFileReadByte(BufFile* file) {
  if (!IsOpen(file)) return 0;
  // The mode matters: while writing, the space from bufferOffset to bufferEnd is free room, not
  // data.
  if (file->buffer && file->mode == BUF_FILE_READING && file->bufferOffset < file->bufferEnd)
    return file->buffer[file->bufferOffset++];
  uint8_t byte;
  BufFileReadBytes(file, &byte, 1);
  return byte;
}

uint32_t BufFileReadU32(BufFile* file) {
  if (!IsOpen(file)) return 0;
  uint8_t bytes[4];
  if (file->buffer && file->mode == BUF_FILE_READING && file->bufferEnd - file->bufferOffset >= 4) {
    std::memcpy(bytes, file->buffer + file->bufferOffset, 4);
    file->bufferOffset += 4;
  } else {
    BufFileReadBytes(file, bytes, 4);
  }
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

char* BufFileReadLine(BufFile* file, char* destination, int32_t capacity) {
  if (capacity < 1) return destination;
  int32_t stored = 0;
  // One byte of capacity is kept for the terminator; a longer line continues in the next call.
  while (stored < capacity - 1 && IsOpen(file) && BufFileTell(file) < BufFileSize(file)) {
    uint8_t byte;
    // A file that shrank under us ends the line instead of repeating the same position forever.
    if (BufFileReadBytes(file, &byte, 1) == 0) break;
    destination[stored++] = char(byte);
    if (byte == '\n') break;
  }
  while (stored > 0 && (destination[stored - 1] == '\n' || destination[stored - 1] == '\r')) --stored;
  destination[stored] = 0;
  return destination;
}

// ---------------------------------------------------------------------------------------------
// Writing

int32_t BufFileWriteBytes(BufFile* file, const void* data, int32_t count) {
  if (!IsOpen(file) || count <= 0) return 0;
  // Pending bits are left alone: these bytes go in ahead of them. BufFileWrite and
  // BufFileWriteBits rely on this to store the bytes they complete.
  EnsureBuffer(file);
  if (file->mode == BUF_FILE_READING) SwitchToWriting(file);
  auto* in = static_cast<const uint8_t*>(data);
  uint32_t remaining = uint32_t(count);
  for (;;) {
    uint32_t room = file->bufferEnd - file->bufferOffset;
    // Data larger than an empty buffer is not copied into it. With 96 of 4096 bytes used, a write
    // of 10000 copies 4000, writes the buffer out and sends 6000 directly; a write of 5000 leaves
    // 1000, which go into the emptied buffer.
    if (room > 0 && (file->bufferOffset > 0 || remaining <= room)) {
      uint32_t take = std::min(remaining, room);
      std::memcpy(file->buffer + file->bufferOffset, in, take);
      file->bufferOffset += take;
      in += take;
      remaining -= take;
      if (remaining == 0) return count;
    }
    // Buffered bytes come earlier in the file, so they must reach the system before the direct
    // write.
    WriteBuffer(file);
    if (remaining >= file->bufferEnd) break;
  }
  uint64_t written = WriteAll(file->handle, in, remaining);
  if (written < remaining) file->error = 1;
  file->bufferFilePosition += written;
  return count - int32_t(remaining - written);
}

int32_t BufFileWrite(BufFile* file, const void* data, int32_t count) {
  if (!IsOpen(file) || count <= 0) return 0;
  if (file->bitCount == 0) return BufFileWriteBytes(file, data, count);
  // The bytes enter the stream bitCount bits late; the same number of bits stays pending.
  const auto* in = static_cast<const uint8_t*>(data);
  for (int32_t i = 0; i < count; ++i) {
    // With 4 bits pending as 0x2, the byte 0xFF gives 0xFF2: 0xF2 is stored and 0xF stays pending.
    uint32_t merged = uint32_t(in[i]) << file->bitCount | file->bitBuffer;
    uint8_t low = uint8_t(merged);
    BufFileWriteBytes(file, &low, 1);
    file->bitBuffer = (merged >> 8) & 0xFF;
  }
  return count;
}

namespace {

// Stores Size bytes of value little-endian straight into the buffer when they fit and no bits are
// pending; otherwise writes them through BufFileWrite.
template <uint32_t Size>
[[gnu::always_inline]] inline void WriteLittleEndian(BufFile* file, uint32_t value) {
  uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  if (file->buffer && file->mode == BUF_FILE_WRITING && file->bitCount == 0 &&
      file->bufferEnd - file->bufferOffset >= Size) {
    std::memcpy(file->buffer + file->bufferOffset, bytes, Size);
    file->bufferOffset += Size;
    return;
  }
  BufFileWrite(file, bytes, int32_t(Size));
}

}  // namespace

uint32_t BufFileWriteByte(BufFile* file, uint32_t value) {
  if (!IsOpen(file)) return 0;
  WriteLittleEndian<1>(file, value);
  return value & 0xFF;
}

uint32_t BufFileWriteU16(BufFile* file, uint32_t value) {
  if (!IsOpen(file)) return 0;
  WriteLittleEndian<2>(file, value);
  return value;
}

uint32_t BufFileWriteU32(BufFile* file, uint32_t value) {
  if (!IsOpen(file)) return 0;
  WriteLittleEndian<4>(file, value);
  return value;
}

void BufFileWriteBits(BufFile* file, uint32_t value, uint32_t count) {
  if (!IsOpen(file) || count == 0) return;
  count = std::min(count, 32u);
  // Bits written to a reading file are a write like any other: they start at the current position.
  if (file->mode == BUF_FILE_READING) {
    EnsureBuffer(file);
    SwitchToWriting(file);
  }
  // Whole bytes go first and pass behind any pending bits; the last 1 to 7 bits then join the
  // pending ones. For 0x123456 with 20 bits, 0x56 and 0x34 are written and the low 4 bits of 0x12
  // remain.
  uint32_t wholeBytes = count / 8;
  if (wholeBytes > 0) {
    static void (*const writeWhole[])(BufFile*, uint32_t) = {WriteLittleEndian<1>, WriteLittleEndian<2>,
                                                            WriteLittleEndian<3>, WriteLittleEndian<4>};
    writeWhole[wholeBytes - 1](file, value);
    // Shifting a 32-bit value by 32 is undefined, so four whole bytes are a case of their own.
    value = wholeBytes == 4 ? 0 : value >> (8 * wholeBytes);
  }
  uint32_t bits = count % 8;
  if (bits == 0) return;
  uint32_t pending = file->bitCount ? file->bitBuffer : 0;
  // At most 7 pending and 7 new bits meet here, so at most one byte is completed: 6 and 5 make 11,
  // one byte goes out and 3 bits stay.
  uint32_t joined = pending | (value & ((1u << bits) - 1)) << file->bitCount;
  file->bitCount += bits;
  if (file->bitCount < 8) {
    file->bitBuffer = joined & 0xFF;
    return;
  }
  uint8_t low = uint8_t(joined);
  file->bitCount %= 8;
  file->bitBuffer = (joined >> 8) & 0xFF;
  BufFileWriteBytes(file, &low, 1);
}

void BufFileAlignByte(BufFile* file) {
  if (!IsOpen(file)) return;
  // Adding 8 - bitCount zero bits reaches exactly 8, which makes BufFileWriteBits store the byte.
  // The mode is tested because that call would switch a reading file to writing.
  if (file->mode == BUF_FILE_WRITING && file->bitCount != 0) BufFileWriteBits(file, 0, 8 - file->bitCount);
  file->bitCount = 0;
}

// ---------------------------------------------------------------------------------------------
// Positions and sizes

uint64_t BufFileTell(BufFile* file) {
  if (!IsOpen(file)) return 0;
  if (file->mode == BUF_FILE_WRITING) return file->bufferFilePosition + file->bufferOffset;
  return file->bufferFilePosition - file->bufferEnd + file->bufferOffset;
}

uint64_t BufFileSeek(BufFile* file, uint64_t position) {
  if (!IsOpen(file)) return 0;
  uint64_t current = BufFileTell(file);
  // Leaving early keeps pending bits, which a real move would flush.
  if (position == current) return current;
  // After a move back, BufFileTell no longer shows how far the file reached, so a cached size that
  // was passed is raised first: with 3 cached and the position at 10, a seek to 0 leaves 10.
  if (file->sizeCache >= 0 && uint64_t(file->sizeCache) < current) file->sizeCache = int64_t(current);
  if (file->mode == BUF_FILE_WRITING) {
    BufFileFlush(file, false);
  } else {
    uint64_t bufferStart = file->bufferFilePosition - file->bufferEnd;
    // A used-up buffer is excluded because its bytes need not lie just before bufferFilePosition,
    // for example after a direct read or an earlier seek.
    if (file->bufferOffset < file->bufferEnd && position >= bufferStart && position < file->bufferFilePosition) {
      file->bufferOffset = uint32_t(position - bufferStart);
      return current;
    }
    file->bufferOffset = file->bufferEnd;
  }
  off_t moved = position > uint64_t(INT64_MAX) ? -1 : lseek(file->handle, off_t(position), SEEK_SET);
  // A refused position leaves the system pointer where it was; keep counting from there so that
  // reads and writes land where the position says.
  if (moved < 0) moved = lseek(file->handle, 0, SEEK_CUR);
  file->bufferFilePosition = uint64_t(moved);
  file->bitCount = 0;
  return current;
}

uint64_t BufFileSize(BufFile* file) {
  if (!IsOpen(file)) return 0;
  if (file->sizeCache < 0) {
    struct stat info;
    if (fstat(file->handle, &info) == 0) file->sizeCache = info.st_size;
  }
  // The size on disk does not include bytes still in the buffer, so the current position can be
  // the larger value.
  return std::max<uint64_t>(file->sizeCache < 0 ? 0 : uint64_t(file->sizeCache), BufFileTell(file));
}

bool BufFileAtEnd(BufFile* file) {
  if (!IsOpen(file)) return true;
  return BufFileTell(file) >= BufFileSize(file);
}

const char* BufFileGetPath(BufFile* file, char* destination, uint32_t destinationSize) {
  if (!IsOpen(file)) return nullptr;
  if (destination && destinationSize > 0) {
    size_t length = std::strlen(file->path);
    // Strictly less, so that the terminator fits too: 16 bytes hold a path of 15.
    if (length < destinationSize)
      std::memcpy(destination, file->path, length + 1);
    else
      destination[0] = 0;
  }
  return file->path;
}
