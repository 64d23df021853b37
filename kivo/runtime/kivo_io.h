// The file a handle reads: opened by name, or an open descriptor the caller keeps. The read-ahead
// ring and its thread build on this record.
#pragma once

#include <cstddef>
#include <cstdint>

struct KivoIoState {
  int fd;
  uint8_t fileOpen;
  uint8_t callerOwnsFile;  // the caller gave the descriptor: it is never closed here
  uint8_t looping;         // read-ahead continues with the first frame after the end
  uint8_t readError;
  uint64_t startOffset;  // where the video starts in the file
  uint64_t fileEnd;      // end of the data for read-ahead; all ones while unknown
};

// Opens the named file for reading; 0 when it cannot be opened.
int KivoIoOpenName(KivoIoState* io, const char* name);
// Reads through a descriptor the caller keeps open.
void KivoIoUseDescriptor(KivoIoState* io, int fd);
// Reads up to `count` bytes at `offset` bytes past the start of the video; the bytes read, fewer only
// at the end of the file or on an error (which also sets readError).
size_t KivoIoReadAt(KivoIoState* io, uint64_t offset, void* bytes, size_t count);
// Bytes of the file from the start of the video on; 0 when unknown.
uint64_t KivoIoSize(KivoIoState* io);
// Closes the file unless the caller owns it; marks it closed either way.
void KivoIoClose(KivoIoState* io);
