// Decodes arbitrary Korvane frame parts. The first 22 bytes are control bytes: byte 0 the revision
// (bit 0: "KRV4"), huge tree sizes (bit 1) and a wider pitch (bit 2); bytes 1 and 2 the picture's
// width and height less one (up to 64 x 64 blocks); then four 16-bit tree sizes in nodes, the 16-bit
// lengths of the tree data, the video part and the palette chunk, the sound chunk's decoded size,
// the size of the sound ring and where in it writing starts. The parts follow in that order, the
// rest is the own-coded sound data. Every part is copied into a buffer of exactly its size; the
// picture and the palette lie between guard bytes that must stay untouched.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "korvane/korva_audio.h"
#include "korvane/korva_palette.h"
#include "korvane/korva_video.h"

namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

uint32_t U16(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8); }

// Takes the next `want` bytes (at most what is left) as an exactly sized buffer.
std::vector<uint8_t> Take(const uint8_t*& at, const uint8_t* end, size_t want) {
  const size_t n = std::min<size_t>(want, size_t(end - at));
  std::vector<uint8_t> out(at, at + n);
  at += n;
  return out;
}

void CheckGuards(const std::vector<uint8_t>& buffer, size_t body) {
  for (size_t i = 0; i < kGuard; ++i)
    if (buffer[i] != kGuardByte || buffer[kGuard + body + i] != kGuardByte) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 22 || size > (1 << 20)) return 0;
  const bool isVersion4 = data[0] & 1;
  const uint32_t width = data[1] + 1u, height = data[2] + 1u;
  const uint32_t pitch = width + ((data[0] & 4) ? 13 : 0);
  uint32_t treeSize[4];
  for (uint32_t i = 0; i < 4; ++i) treeSize[i] = (data[0] & 2) ? 0x1000000 : U16(data + 3 + 2 * i) * 4;
  const uint32_t treeBytes = U16(data + 11), videoBytes = U16(data + 13), paletteBytes = U16(data + 15);
  const uint32_t decodedSize = U16(data + 17), ringSize = U16(data + 19) + 1;
  const uint32_t writeAt = data[21] * ringSize / 256;
  const uint8_t* at = data + 22;
  const uint8_t* end = data + size;
  const std::vector<uint8_t> trees = Take(at, end, treeBytes);
  const std::vector<uint8_t> video = Take(at, end, videoBytes);
  const std::vector<uint8_t> palette = Take(at, end, paletteBytes);
  const std::vector<uint8_t> sound = Take(at, end, size_t(end - at));

  if (KorvaTreeBlock* block = KorvaTreesCreate(trees.data(), trees.size(), treeSize)) {
    const size_t body = size_t(pitch) * (height - 1) + width;
    std::vector<uint8_t> picture(body + 2 * kGuard, kGuardByte);
    const KorvaBlitTarget target{picture.data() + kGuard, pitch, width / 4, height / 4, isVersion4};
    KorvaDecodeVideo(video.data(), video.size(), block, &target, isVersion4);
    CheckGuards(picture, body);
    KorvaTreesFree(block);
  }

  std::vector<uint8_t> colours(KorvaPaletteBytes + 2 * kGuard, kGuardByte);
  const size_t used = KorvaApplyPaletteChunk(colours.data() + kGuard, palette.data(), palette.size());
  if (used > palette.size()) std::abort();
  CheckGuards(colours, KorvaPaletteBytes);

  std::vector<uint32_t> work(KorvaAudioWorkBytes / 4);
  std::vector<uint8_t> plain(decodedSize);
  if (KorvaAudioDecode(sound.data(), sound.size(), decodedSize, plain.data(), work.data()) > decodedSize) std::abort();
  std::vector<uint8_t> ring(ringSize);
  const uint32_t wanted = ringSize - 1;
  if (KorvaAudioDecodeToRing(sound.data(), sound.size(), decodedSize, ring.data(), ringSize, writeAt, wanted,
                             work.data()) > wanted)
    std::abort();
  return 0;
}
