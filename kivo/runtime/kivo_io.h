// The file a handle reads and its read-ahead state. Every file access of the library goes through one
// table of four file callbacks (open, read, seek, close); the read-ahead ring (kivo_readahead.h) keeps
// its positions here. Positions are byte offsets from the start of the video in its file.
#pragma once

#include <cstddef>
#include <cstdint>

struct KivoIoState {
  uint64_t consumer;      // atomic: everything before it has been taken from the ring
  uint64_t producer;      // atomic: everything before it has been read into the ring
  uint64_t ringBase;      // where the ring's data starts after a repositioning (no looping)
  uint64_t endOfData;     // where a read came back short; all ones while none did
  uint64_t startOffset;   // where the video starts in its file
  uint64_t firstFrame;    // offset of frame 1
  uint64_t fileEnd;       // the header's size field + 8; all ones while unknown
  uint64_t ringSize;      // a multiple of 128 KB, or for a file that fits whole its end rounded up to a page
  uint64_t readAheadSize;  // the ring size the read-ahead asks for (what the statistics report)
  uint64_t bytesRead;     // atomic
  uint64_t mostBuffered;  // atomic
  uint8_t* ring;
  int fd;
  int32_t waitTime;  // milliseconds the decoding threads spent on reads
  int32_t ioError;
  uint32_t fileOpen;        // atomic
  uint32_t looping;         // atomic: read-ahead continues with the first frame after the end
  uint32_t abort;           // atomic: raised by the close
  uint32_t threadReads;     // the read-ahead thread serves this handle
  uint32_t callerOwnsFile;  // the caller gave the descriptor: it is never closed here
  uint32_t frameBusy;       // atomic: the handle reads, decodes, converts or steps a frame
  uint32_t readTime, idleReadTime, busyReadTime;  // atomic milliseconds in file reads
  int32_t simulatedRate;     // bytes per second, 0 when off
  int32_t simulatedBalance;  // milliseconds the reads are ahead of the simulated speed
};

// The library's only file access. The file object is a descriptor.
struct KivoFileCallbacks {
  // 1 when the file opened; with `size` the 64-bit file size goes there (0 when it cannot be had).
  int (*open)(int* file, const char* name, uint64_t* size);
  // Reads until all bytes came, a piece failed or the file ended; the bytes read.
  uint64_t (*read)(int file, void* buffer, uint64_t bytes);
  // Moves the file position to `offset` from the beginning.
  void (*seek)(int file, uint64_t offset);
  // Closes the file; it becomes -1.
  void (*close)(int* file);
};

// The POSIX callbacks every handle uses unless another table is installed.
extern const KivoFileCallbacks KivoPosixFileCallbacks;
// Installs the callbacks of later file accesses (null: the POSIX ones); for embedders that read from
// elsewhere and for tests that count or fail reads. Set it while no handle reads.
void KivoUseFileCallbacks(const KivoFileCallbacks* callbacks);
const KivoFileCallbacks& KivoFileOps();

// The clock the read-ahead times its reads by and paces the simulated read speed with.
struct KivoIoClock {
  uint32_t (*nowMs)();
  void (*sleepMs)(uint32_t ms);
};
// Installs a clock (null: the process clock and qxThreadSleep).
void KivoUseIoClock(const KivoIoClock* clock);
const KivoIoClock& KivoIoClockNow();

// Opens the named file for reading; 0 when it cannot be opened.
int KivoIoOpenName(KivoIoState* io, const char* name);
// Reads through a descriptor the caller keeps open.
void KivoIoUseDescriptor(KivoIoState* io, int fd);
// Reads up to `count` bytes at `offset` bytes past the start of the video and leaves the file there;
// the bytes read, fewer only at the end of the file or on an error.
size_t KivoIoReadAt(KivoIoState* io, uint64_t offset, void* bytes, size_t count);
// Bytes of the file from the start of the video on; 0 when unknown.
uint64_t KivoIoSize(KivoIoState* io);
// Closes the file unless the caller owns it; marks it closed either way.
void KivoIoClose(KivoIoState* io);
