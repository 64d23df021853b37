// Opens arbitrary bytes as a Korvane file, from memory and through a memfd with an 8192-byte ring,
// and plays it as a player and a reader do: decode each frame into a picture of exactly its size
// between guard bytes, read every track's sound into a buffer of exactly the capacity given, step on
// (past the end, through any ring frame) and go to frames. Byte 0 picks the open flags (bit 0 the
// ring is prefilled, bit 1 the frame rate is overridden, bit 3 every track plays into an output that
// takes all the mixer offers, with a pause on the way); the rest is the file. Pictures above four
// million pixels are not decoded, to explore the format rather than allocation.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kivo/runtime/sound_mixer.h"
#include "korvane/korva_library.h"

namespace {

constexpr size_t kGuard = 64;

// An output that opens and always wants a block, so that every pass mixes all the tracks hold.
const SoundDriverOps kHungryOutput = {
    [](uint32_t, uint32_t, uint32_t* blockBytes) {
      *blockBytes = 960;
      return 1;
    },
    [] {}, []() -> uint32_t { return 1; }, [](const int16_t*, uint32_t) { return 1; }, nullptr, nullptr};

void Play(KorvaHandle* h, uint32_t capacity) {
  if (!h) return;
  const uint64_t pixels = uint64_t(h->header.width) * h->header.height;
  std::vector<uint8_t> picture;
  if (pixels <= (1u << 22)) {
    picture.assign(pixels + 2 * kGuard, 0xA5);
    KorvaToBuffer(h, picture.data() + kGuard, int32_t(h->header.width));
  }
  std::vector<uint8_t> sound(capacity);
  const uint32_t steps = std::min<uint32_t>(h->header.frameCount + 3, 40);
  for (uint32_t step = 0; step < steps; ++step) {
    KorvaDoFrame(h);
    for (uint32_t t = 0; t < KorvaTrackCount; ++t)
      if (KorvaGetTrackData(h, sound.data(), capacity, KORVA_OPEN_TRACK0 << t) > capacity) std::abort();
    if (step == steps / 2) KorvaGoto(h, step % 3 == 0 ? 0 : h->header.frameCount + 1);
    if (step == steps / 3) KorvaPauseSound(h, 0);
    if (step == steps / 3 + 1) KorvaPauseSound(h, step % 2 ? 1 : -1);
    KorvaNextFrame(h);
    KorvaWait(h);
  }
  KorvaGoto(h, 2);
  KorvaDoFrame(h);
  for (size_t i = 0; i < kGuard && !picture.empty(); ++i)
    if (picture[i] != 0xA5 || picture[picture.size() - 1 - i] != 0xA5) std::abort();
  KorvaSummary summary;
  KorvaGetSummary(h, &summary);
  KorvaClose(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = SoundRegisterDriver(&kHungryOutput, 48000, 2, 5, 40);
  (void)installed;
  if (size < 1 || size > (1 << 20)) return 0;
  const uint32_t flags = (data[0] & 1 ? KORVA_OPEN_PREFILL : 0) | (data[0] & 2 ? KORVA_OPEN_RATE_OVERRIDE : 0) |
                         (data[0] & 8 ? KORVA_OPEN_TRACK_BITS : 0);
  KorvaSetFrameRateOverride(data[0] & 4 ? 30 : 0);
  const std::vector<uint8_t> file(data + 1, data + size);
  const uint32_t capacity = 4096u << (data[0] >> 6);

  KorvaSource memory;
  memory.memory = file.data();
  memory.bytes = file.size();
  Play(KorvaOpen(memory, flags, -1), capacity);

  const int fd = memfd_create("korva_open_fuzz", 0);
  if (fd < 0) return 0;
  if (write(fd, file.data(), file.size()) == ssize_t(file.size()) && lseek(fd, 0, SEEK_SET) == 0) {
    KorvaSource descriptor;
    descriptor.descriptor = fd;
    Play(KorvaOpen(descriptor, flags | KORVA_OPEN_FILE_HANDLE, 8192), capacity);
  }
  close(fd);
  return 0;
}
