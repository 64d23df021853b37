#include "kivo/runtime/kivo_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int KivoIoOpenName(KivoIoState* io, const char* name) {
  int fd = name ? open(name, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) return 0;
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
  auto* p = static_cast<uint8_t*>(bytes);
  size_t done = 0;
  if (offset + io->startOffset < offset || offset + io->startOffset > static_cast<uint64_t>(INT64_MAX)) {
    io->readError = 1;
    return 0;
  }
  while (done < count) {
    ssize_t n = pread(io->fd, p + done, count - done, static_cast<off_t>(io->startOffset + offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) io->readError = 1;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

uint64_t KivoIoSize(KivoIoState* io) {
  struct stat st;
  if (fstat(io->fd, &st) != 0 || st.st_size < 0 || uint64_t(st.st_size) < io->startOffset) return 0;
  return uint64_t(st.st_size) - io->startOffset;
}

void KivoIoClose(KivoIoState* io) {
  if (io->fileOpen && !io->callerOwnsFile) close(io->fd);
  io->fileOpen = 0;
}
