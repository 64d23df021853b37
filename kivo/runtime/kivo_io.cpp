/*
 * Gives a handle its file access: opening by name or taking over a descriptor, reading at an
 * offset, sizing and closing. Opens, seeks, reads and closes go through a table of callbacks that
 * can be swapped at run time, and a clock is swapped the same way; passing null brings back the
 * built-in one. Both choices are plain pointers shared by the whole process. Offsets from callers
 * count from the start of the video, and startOffset is added before the file is touched.
 */
#include "kivo/runtime/kivo_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/atomics.h"
#include "platform/file_paths.h"
#include "platform/threads.h"
#include "platform/timer.h"

namespace {

constexpr uint64_t kLargestPiece = 0x20000000;

int posixOpen(int* file, const char* name, uint64_t* size) {
  int fd = name ? PathOpenForReading(name) : -1;
  if (fd < 0) return 0;
  if (size) {
    struct stat st;
    // When the size was asked for but cannot be had, the open counts as failed, so the descriptor
    // is closed here and *file stays unwritten.
    if (fstat(fd, &st) != 0 || st.st_size < 0) {
      close(fd);
      return 0;
    }
    *size = uint64_t(st.st_size);
  }
  // The frames are read front to back: let the kernel read ahead generously.
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  *file = fd;
  return 1;
}

uint64_t posixRead(int file, void* buffer, uint64_t bytes) {
  auto* p = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < bytes) {
    ssize_t n = read(file, p + done, std::min(bytes - done, kLargestPiece));
    // A signal that arrives before any byte was read is no error; the same piece is asked for
    // again.
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the file and a negative value an error; both leave the loop with the
    // bytes so far.
    if (n <= 0) break;
    done += uint64_t(n);
  }
  return done;
}

void posixSeek(int file, uint64_t offset) { lseek(file, static_cast<off_t>(offset), SEEK_SET); }

void posixClose(int* file) {
  if (*file >= 0) close(*file);
  *file = -1;
}

const KivoFileCallbacks* callbacks = &KivoPosixFileCallbacks;

void processSleep(uint32_t ms) { qxThreadSleep(ms); }
constexpr KivoIoClock kProcessClock = {TimerReadMs, processSleep};
const KivoIoClock* ioClock = &kProcessClock;

}  // namespace

const KivoFileCallbacks KivoPosixFileCallbacks = {posixOpen, posixRead, posixSeek, posixClose};

void KivoUseFileCallbacks(const KivoFileCallbacks* table) { callbacks = table ? table : &KivoPosixFileCallbacks; }
const KivoFileCallbacks& KivoFileOps() { return *callbacks; }

void KivoUseIoClock(const KivoIoClock* clock) { ioClock = clock ? clock : &kProcessClock; }
const KivoIoClock& KivoIoClockNow() { return *ioClock; }

int KivoIoOpenName(KivoIoState* io, const char* name) {
  int fd = -1;
  if (!name || !KivoFileOps().open(&fd, name, nullptr)) return 0;
  io->fd = fd;
  io->callerOwnsFile = 0;
  io->fileOpen = 1;
  return 1;
}

void KivoIoUseDescriptor(KivoIoState* io, int fd) {
  io->fd = fd;
  io->callerOwnsFile = 1;
  io->fileOpen = 1;
}

size_t KivoIoReadAt(KivoIoState* io, uint64_t offset, void* bytes, size_t count) {
  // The first test catches a sum that wraps past 64 bits, the second one that a signed file offset
  // cannot hold.
  if (offset + io->startOffset < offset || offset + io->startOffset > static_cast<uint64_t>(INT64_MAX)) return 0;
  KivoFileOps().seek(io->fd, io->startOffset + offset);
  return KivoFileOps().read(io->fd, bytes, count);
}

uint64_t KivoIoSize(KivoIoState* io) {
  struct stat st;
  // A start beyond the end would wrap the unsigned subtraction below. With 100 bytes and a start
  // of 40 the result is 60.
  if (fstat(io->fd, &st) != 0 || st.st_size < 0 || uint64_t(st.st_size) < io->startOffset) return 0;
  return uint64_t(st.st_size) - io->startOffset;
}

void KivoIoClose(KivoIoState* io) {
  if (qxAtomicLoad32(&io->fileOpen) && !io->callerOwnsFile) KivoFileOps().close(&io->fd);
  qxAtomicStore32(&io->fileOpen, 0u);  // the close sequence watches it while the read-ahead thread closes
}
