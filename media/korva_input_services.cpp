/*
 * Gives the input reader a table of functions through which it opens, steps and reads Korvane
 * files. Most entries pass straight to the library or copy fields from its handle. Open also
 * records the file descriptor and the sound buffer size in a list guarded by a mutex; TrackData
 * finds its buffer there by handle, and Close removes the entry and closes the descriptor.
 */
#include "media/korva_input_services.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "korvane/korva_library.h"
#include "media/korva_services.h"
#include "platform/file_paths.h"

namespace {

// What the services keep per open handle: the descriptor they opened and a buffer for its sound,
// made at the first sound read (its size comes from the file's header, so it is neither filled nor
// made for files whose sound nobody reads).
struct Opened {
  KorvaHandle* handle;
  int fd;
  uint32_t soundSize;
  std::unique_ptr<uint8_t[]> sound;
};

std::mutex gLock;
std::vector<Opened> gOpened;

KorvaHandle* Open(const char* name, uint64_t offset) {
  const int fd = PathOpenForReading(name);
  if (fd < 0) return nullptr;
  KorvaSource source;
  source.descriptor = fd;
  // The offset reaches the library only as the descriptor's position, so the seek must succeed
  // before KorvaOpen runs.
  KorvaHandle* h = lseek(fd, off_t(offset), SEEK_SET) == off_t(offset) ? KorvaOpen(source, KORVA_OPEN_FILE_HANDLE, 0)
                                                                      : nullptr;
  if (!h) {
    close(fd);
    return nullptr;
  }
  // The largest bound among the tracks in use, so that one buffer can serve whichever is read; it
  // stays 0 for a file without sound.
  uint32_t largest = 0;
  for (uint32_t t = 0; t < KorvaTrackCount; ++t)
    if (h->header.audioRate[t]) largest = std::max(largest, KorvaTrackDataBound(h, t));
  std::lock_guard<std::mutex> lock(gLock);
  gOpened.push_back({h, fd, largest, nullptr});
  return h;
}

void Close(KorvaHandle* h) {
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(gLock);
    auto it = std::find_if(gOpened.begin(), gOpened.end(), [&](const Opened& o) { return o.handle == h; });
    if (it != gOpened.end()) {
      fd = it->fd;
      gOpened.erase(it);
    }
  }
  // The lock is already released here. The descriptor is closed after the library's handle, which
  // was opened on it.
  KorvaClose(h);
  if (fd >= 0) close(fd);
}

void Describe(const KorvaHandle* h, KorvaInfo* info) {
  info->width = h->header.width;
  info->height = h->header.height;
  info->frameCount = h->header.frameCount;
  info->rateWord = h->header.frameRate;
  std::copy(std::begin(h->header.audioRate), std::end(h->header.audioRate), info->trackWords);
}

bool ReadFailed(const KorvaHandle* h) { return h->readError != 0; }

bool DoFrame(KorvaHandle* h) {
  KorvaDoFrame(h);
  return !ReadFailed(h);
}

bool Palette(const KorvaHandle* h, uint8_t rgb[256 * 3]) {
  std::memcpy(rgb, h->palette, 256 * 3);
  return h->paletteChanged != 0;
}

uint32_t ChunkSize(const KorvaHandle* h) { return h->currentFrameSize; }

const uint32_t* FrameSizes(const KorvaHandle* h) { return h->frameSizes; }

const uint8_t* TrackData(KorvaHandle* h, uint32_t trackMask, uint32_t* bytes) {
  *bytes = 0;
  // Held through the read, so that a Close on another thread cannot free the buffer while it is
  // being filled. The returned data lasts until the next call for this handle or its Close.
  std::lock_guard<std::mutex> lock(gLock);
  auto it = std::find_if(gOpened.begin(), gOpened.end(), [&](const Opened& o) { return o.handle == h; });
  if (it == gOpened.end() || !it->soundSize) return nullptr;
  if (!it->sound) it->sound.reset(new (std::nothrow) uint8_t[it->soundSize]);
  if (!it->sound) return nullptr;
  *bytes = KorvaGetTrackData(h, it->sound.get(), it->soundSize, trackMask);
  return it->sound.get();
}

const KorvaServices kServices = {Open,      Close,     Describe,   KorvaToBuffer, DoFrame,   KorvaNextFrame,
                                 KorvaGoto, Palette,   ChunkSize,  FrameSizes,    TrackData, ReadFailed};

}  // namespace

void KorvaRegisterInputServices() { InputRegisterKorva(&kServices); }
