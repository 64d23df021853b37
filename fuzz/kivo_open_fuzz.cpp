// Opens arbitrary bytes as a main-format file: as a memory image with its length or, with bit 0x20 of
// the first byte, as a file through a descriptor; the other bits pick open flags. After a successful
// open every frame the index names is read from the image, so an offset the checks let through beyond
// the bytes shows up as a bad read, and the frames are stepped through, decoded (with the decoders
// installed, as a player has them) and converted.
// Sound tracks open on an output that never asks for sound, so the frame decode fills their rings; bit
// 0x40 of the first byte opens the ids 0 to 3 instead of id 0. A track reader follows each of the
// first four tracks frame by frame.
// Inputs whose header gives a data size over 1 MB skip the file open (a file that fits gets a
// read-ahead ring of that size), pictures over 128 pixels a side get no frame buffers, at most 3 frames
// are stepped through (a key frame and the two after it) and only files of at most 16 frames are
// seeked, to explore checks, not allocation and decoding at length.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kivo/decode/kivo_decoders.h"
#include "kivo/runtime/kivo_convert.h"
#include "kivo/runtime/kivo_frame_step.h"
#include "kivo/runtime/kivo_open.h"
#include "kivo/runtime/kivo_service_threads.h"
#include "kivo/runtime/kivo_sound_tracks.h"
#include "kivo/runtime/sound_mixer.h"

namespace {

uint32_t le32(const uint8_t* b, size_t size, size_t at) {
  return at + 4 <= size ? b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24 : 0;
}

volatile uint8_t sink;

void readEverything(HKIVO h, const uint8_t* image) {
  if (!h) return;
  for (uint32_t i = 0; i < h->extensionLength; ++i) sink = h->extension[i];
  if (h->frameIndex && image) {
    uint64_t first = h->frameIndex[0] & ~uint64_t{3};
    for (uint32_t n = 0; n < h->frameCount; ++n) {
      uint64_t start = h->frameIndex[n] & ~uint64_t{3}, end = h->frameIndex[n + 1] & ~uint64_t{3};
      sink = image[start];
      sink = image[end - 1];
      sink = h->fileImage[start - first];
    }
  }
  for (int32_t t = 0; t < h->fileTrackCount; ++t) sink = uint8_t(h->trackMaxSizes[t] + h->trackFormats[t] + h->trackIds[t]);
}

// An output that opens and never wants a block.
const SoundDriverOps kQuietOutput = {
    [](uint32_t, uint32_t, uint32_t* blockBytes) {
      *blockBytes = 960;
      return 1;
    },
    [] {}, []() -> uint32_t { return 0; }, [](const int16_t*, uint32_t) { return 1; }, nullptr, nullptr};

// Steps through the frames as a player does: decode (the sound packets are walked to find the video
// and decoded into the tracks), read the tracks, convert, next; then key-frame searches and a seek.
void stepFrames(HKIVO h) {
  if (!h || (h->flags & KIVO_OPEN_HEADER_ONLY)) return;
  static std::vector<uint8_t> pixels(64 * 64 * 4);
  static std::vector<uint8_t> sound(1 << 12);  // a block or two: any packet of tiny blocks decodes for long
  KivoTrackReader* readers[4] = {};
  for (uint32_t t = 0; t < 4; ++t) readers[t] = KivoOpenTrack(h, t);
  for (int i = 0; i < 3; ++i) {
    KivoDecodeFrame(h);
    for (KivoTrackReader* r : readers)
      if (r) KivoReadTrackAudio(r, sound.data(), uint32_t(std::min<size_t>(r->bufferBytes, sound.size())));
    KivoConvertFrame(h, pixels.data(), 64 * 4, 64, 0, 0, KIVO_SURFACE_BGRA);
    KivoAdvanceFrame(h);
  }
  for (KivoTrackReader* r : readers) KivoFreeTrack(r);
  for (uint32_t mode : {0u, 1u, 2u, 0x82u}) sink = uint8_t(KivoFindKeyFrame(h, h->frameCount / 2, mode));
  if (h->frameCount <= 16) KivoSeekFrame(h, h->frameCount / 2 + 1, 0);
  KivoSetSoundOn(h, 0);
  KivoSetSoundOn(h, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed =
      (KivoInstallDecoders(), KivoLibraryInit(), SoundRegisterDriver(&kQuietOutput, 48000, 2, 5, 40), true);
  (void)installed;
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  const uint8_t* bytes = data + 1;
  const size_t length = size - 1;
  // The service threads stay up between inputs: starting and stopping them per input cost most of
  // the time, and what one input checks does not depend on it. Only inputs with bit 0x10 read the
  // file ahead on the "Kivo IO" thread; the others read on this one, which spares every freed block
  // the other processors' address-map flushes.
  uint32_t flags = KIVO_OPEN_KEEP_SERVICE_THREADS;
  if (!(choice & 0x10)) flags |= KIVO_OPEN_NO_IO_THREAD;
  if (choice & 1) flags |= KIVO_OPEN_HEADER_ONLY;
  if (choice & 2) flags |= KIVO_OPEN_GPU;
  if (choice & 4) flags |= KIVO_OPEN_ALPHA;
  // Frame buffers of large pictures would only measure the allocator.
  if (le32(bytes, length, 20) > 128 || (le32(bytes, length, 24) & 0xFFFFFF) > 128) flags |= KIVO_OPEN_NO_FRAME_BUFFERS;
  if (choice & 0x40) {
    const uint32_t ids[] = {0, 1, 2, 3};
    KivoPresetSoundTracks(4, ids);
    flags |= KIVO_OPEN_TRACK_LIST;
  }
  if (choice & 8) {
    flags |= KIVO_OPEN_FRAME_RATE;
    KivoPresetFrameRate(int32_t(choice) - 128, choice >> 4);
  }

  // An exact-size copy, so that a read one byte past the image is caught. (A length of 0 stands for
  // an image of unknown length, so an empty input has no memory-image case.)
  HKIVO h;
  if (!(choice & 0x20)) {
    if (length) {
      auto* image = new uint8_t[length];
      std::memcpy(image, bytes, length);
      h = KivoOpen(image, KIVO_OPEN_MEMORY_IMAGE | flags, length);
      readEverything(h, (flags & KIVO_OPEN_HEADER_ONLY) ? nullptr : image);
      stepFrames(h);
      KivoClose(h);
      delete[] image;
    }
  } else if (le32(bytes, length, 4) <= (1u << 20)) {
    int fd = memfd_create("kivo_open_fuzz", 0);
    if (fd >= 0 && write(fd, bytes, length) == ssize_t(length)) {
      h = KivoOpen(KivoDescriptorName(fd), KIVO_OPEN_FILE_HANDLE | flags);
      readEverything(h, nullptr);
      stepFrames(h);
      KivoClose(h);
    }
    if (fd >= 0) close(fd);
  }
  // The mixer keeps the output open for the next file; closing it here leaves every input with as
  // many frees as allocations, so the fuzzer does not run each input a second time to look for leaks.
  // The sound thread may be closing it at the same moment: both do it under the sound lock.
  KivoSoundLock();
  SoundOutputClose();
  KivoSoundUnlock();
  return 0;
}
