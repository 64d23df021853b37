// The program's own buffered file: one object that reads and writes through a single buffer,
// switches between reading and writing at any position, writes bit fields least significant bit
// first (the first bit written is bit 0 of the first byte) and keeps the file size it has seen.
//
// A BufFile belongs to one thread at a time. Every operation on a closed file does nothing and
// returns 0 unless said otherwise.
#pragma once

#include <cstdint>

// Access value of BufFileOpen that opens for reading only; any other value opens for reading and
// writing.
constexpr int32_t BUF_FILE_READ_ONLY = 250;

enum BufFileMode : int32_t { BUF_FILE_READING = 0, BUF_FILE_WRITING = 1 };

struct BufFile {
  int handle;              // the system descriptor, -1 when closed
  int32_t error;           // 1 once a write (or the write-through) failed; never cleared
  char* path;              // the name the file was opened with (its own block)
  uint8_t* rawBuffer;      // the block from MemAlloc, null until allocated
  uint8_t* buffer;         // rawBuffer rounded up to a multiple of 4096
  uint32_t bufferSize;
  // Reading: the number of valid bytes in the buffer. Writing: the number of bytes the buffer takes.
  uint32_t bufferEnd;
  uint32_t bufferOffset;   // the current position inside the buffer
  // Reading: the file position just after the buffer's valid bytes (where the system's pointer
  // stands). Writing: the file position of the buffer's first byte.
  uint64_t bufferFilePosition;
  int64_t sizeCache;       // the file size, -1 while unknown
  uint32_t bitCount;       // 0 to 7 bits pending in bitBuffer (writing only)
  uint32_t bitBuffer;
  int32_t mode;            // BufFileMode
};

// Opens an existing file in read mode. The buffer holds max(|bufferSize|, 4096) bytes; a size of 0
// allocates it at once, any other at the first transfer. Null when the path is null or the file
// cannot be opened.
BufFile* BufFileOpen(int32_t bufferSize, const char* path, int32_t access);
// Creates a new file or truncates an existing one, in write mode. share is kept for callers that
// let other processes read meanwhile; files are never locked on this system.
BufFile* BufFileCreateEx(int32_t bufferSize, const char* path, int32_t share);
BufFile* BufFileCreate(int32_t bufferSize, const char* path);
BufFile* BufFileCreateShared(int32_t bufferSize, const char* path);
// Flushes, closes and frees everything. False when any write of the file failed (including this last
// flush) or the system reported an error on closing: the file on disk is then incomplete. A null
// file gives true.
bool BufFileClose(BufFile* file);

// Writes the buffered bytes (completing a pending byte with zero bits first); with writeThrough set
// also asks the system to put the file on the disk.
void BufFileFlush(BufFile* file, bool writeThrough);
// Completes a pending byte with zero bits.
void BufFileAlignByte(BufFile* file);

// Reads up to count bytes and returns how many were read; at the end of the file the rest of the
// destination is filled with zeros and the count is short.
int32_t BufFileReadBytes(BufFile* file, void* destination, int32_t count);
// The same; no bits are ever pending while reading, so it reads bytes as they lie.
int32_t BufFileRead(BufFile* file, void* destination, int32_t count);
// The next byte, or 0 at the end of the file.
uint32_t BufFileReadByte(BufFile* file);
// The next 4 bytes as a little-endian value; missing bytes at the end of the file read as 0.
uint32_t BufFileReadU32(BufFile* file);
// Reads one line into destination (at most capacity - 1 bytes, up to and including a line feed),
// removes line feeds and carriage returns from its end and terminates it. A capacity below 2 stores
// only the terminator. Returns destination.
char* BufFileReadLine(BufFile* file, char* destination, int32_t capacity);

// Writes count bytes and returns how many the buffer or the system took; a failed system write sets
// the error flag.
int32_t BufFileWriteBytes(BufFile* file, const void* data, int32_t count);
// The same, shifted into the stream behind pending bits, which stay pending.
int32_t BufFileWrite(BufFile* file, const void* data, int32_t count);
uint32_t BufFileWriteByte(BufFile* file, uint32_t value);
uint32_t BufFileWriteU16(BufFile* file, uint32_t value);
uint32_t BufFileWriteU32(BufFile* file, uint32_t value);
// Writes the low count bits (1 to 32) of value, least significant first.
void BufFileWriteBits(BufFile* file, uint32_t value, uint32_t count);

// Moves to an absolute position and returns the position before the move. Seeking to the current
// position changes nothing; seeking back inside the bytes already read needs no system call.
uint64_t BufFileSeek(BufFile* file, uint64_t position);
uint64_t BufFileTell(BufFile* file);
// The file size: the larger of the size on disk and the current position.
uint64_t BufFileSize(BufFile* file);
// True when the current position has reached the size, or the file is closed.
bool BufFileAtEnd(BufFile* file);
// The kept path (null when closed); copied into destination when one is given and the path fits in
// destinationSize bytes, else destination becomes empty.
const char* BufFileGetPath(BufFile* file, char* destination, uint32_t destinationSize);
