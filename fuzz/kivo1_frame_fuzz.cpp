// Decodes arbitrary first-generation frame data, copied into a buffer of exactly its size, into frame
// buffers of exactly their size. The first four bytes choose the picture size, the revision, the
// header's alpha bit, the decode flags and the buffer ring (one to three buffers, any current one);
// the rest is the frame. The frame is decoded in one call and again as its two pieces (luma, then
// chroma and alpha); both must give the same planes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kivo/decode/kivo1_decoder.h"
#include "kivo/runtime/kivo_revision.h"

namespace {

constexpr uint32_t kMagics[5] = {KivoMagic("KVOf"), KivoMagic("KVOg"), KivoMagic("KVOh"), KivoMagic("KVOi"),
                                 KivoMagic("KVOk")};

struct Buffers {
  KivoFrameBufferDesc desc{};
  std::vector<uint8_t> planes[KIVO_MAX_FRAME_BUFFERS][4];

  Buffers(const Kivo1DecoderState* s, uint32_t count, int32_t current, uint32_t pitchExtra) {
    desc.bufferCount = count;
    desc.currentBuffer = current;
    for (uint32_t b = 0; b < count; ++b) {
      for (uint32_t p = 0; p < 4; ++p) {
        const bool luma = p == KIVO_PLANE_Y || p == KIVO_PLANE_ALPHA;
        const uint32_t w = luma ? s->lumaWidth : s->chromaWidth, h = luma ? s->lumaHeight : s->chromaHeight;
        const uint32_t pitch = w + pitchExtra * b;
        planes[b][p].resize(size_t(pitch) * h);
        for (size_t i = 0; i < planes[b][p].size(); ++i) planes[b][p][i] = uint8_t(i * 37 >> 3);
        desc.buffers[b][p] = KivoPlane{planes[b][p].data(), 1, pitch};
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1 << 20)) return 0;
  const uint32_t width = 1 + (data[0] & 15) * 13;
  const uint32_t height = 1 + (data[0] >> 4) * 11;
  const uint32_t magic = kMagics[(data[1] & 7) % 5];
  const uint32_t headerFlags = (data[1] & 8) ? kKivo1Alpha : 0;
  uint32_t decodeFlags = KivoMagicIsKVOfgh(magic) ? kKivo1OldBitStream : 0;
  if (data[1] & 16) decodeFlags |= kKivo1Alpha;
  if (data[1] & 32) decodeFlags |= kKivo1SkipLuma;
  if (data[1] & 64) decodeFlags |= kKivo1SkipChroma;
  const uint32_t count = 1 + data[2] % 3;
  const int32_t current = int32_t((data[2] >> 2) % count);
  const uint32_t pitchExtra = (data[3] & 3) * 8;

  const size_t stateSize = Kivo1DecoderSize(width, height);
  if (stateSize == 0) std::abort();  // every size above is valid
  void* memory = std::aligned_alloc(64, (stateSize + 63) / 64 * 64);
  Kivo1InitDecoder(memory, width, height);
  auto* state = static_cast<Kivo1DecoderState*>(memory);

  const std::vector<uint8_t> frame(data + 4, data + size);
  const uint8_t* begin = frame.data();
  const uint8_t* end = begin + frame.size();
  Buffers whole(state, count, current, pitchExtra), pieces(state, count, current, pitchExtra);
  Kivo1DecodeFrame(state, &whole.desc, begin, end, decodeFlags, headerFlags, magic);
  // The dispatch's pieces of the same claim: luma without alpha, then chroma with alpha.
  if (!(decodeFlags & kKivo1SkipLuma))
    Kivo1DecodeFrame(state, &pieces.desc, begin, end, (decodeFlags & ~kKivo1Alpha) | kKivo1SkipChroma, headerFlags, magic);
  if (!(decodeFlags & kKivo1SkipChroma) || (decodeFlags & kKivo1Alpha)) {
    const uint32_t chromaFlags = decodeFlags | kKivo1SkipLuma;
    Kivo1DecodeFrame(state, &pieces.desc, begin, end, chromaFlags, headerFlags, magic);
  }
  for (uint32_t b = 0; b < count; ++b)
    for (uint32_t p = 0; p < 4; ++p)
      if (whole.planes[b][p] != pieces.planes[b][p]) std::abort();
  std::free(memory);
  return 0;
}
