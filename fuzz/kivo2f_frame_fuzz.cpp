// Decodes arbitrary revision-f frame data into frame buffers of exactly their size. The first four
// bytes choose the frame and the call: width 16 + 16 x (byte 0 & 15), height 1 + (byte 1 & 127)
// (heights below 32 included), byte 2 bit 0 the header's alpha bit, bit 1 an alpha plane in the buffers, bit 2
// a key frame, bits 3..4 the claims (both slices in one claim, the two slices one after the other in
// either order, or the upper slice alone). The rest, copied into a buffer of exactly its size, is the
// frame's video data. fuzz_seeds writes its seed folder from frames of the test frame writer.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kivo/decode/kivo2f_decoder.h"
#include "kivo/runtime/kivo_revision.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1 << 20)) return 0;
  const uint32_t width = 16 + 16 * (data[0] & 15), height = 1 + (data[1] & 127);
  const bool alpha = data[2] & 1, alphaPlane = data[2] & 2, key = data[2] & 4;
  const uint32_t mode = data[2] >> 3 & 3;
  KivoSliceLayout layout{};
  Kivo2SliceLayout(KivoMagic("VK2f"), 0, width, height, &layout);
  std::vector<uint8_t> state(Kivo2FDecoderSize(&layout));
  auto* s = reinterpret_cast<Kivo2FDecoderState*>(state.data());
  Kivo2FInitDecoder(s, &layout);

  const uint32_t w = (width + 31) & ~31u, h = (height + 15) & ~15u;
  std::vector<uint8_t> planes[2][4];
  KivoFrameBufferDesc desc{};
  desc.bufferCount = 2;
  for (int b = 0; b < 2; ++b)
    for (int p = 0; p < (alphaPlane ? 4 : 3); ++p) {
      const bool chroma = p == 1 || p == 2;
      const uint32_t pw = chroma ? w / 2 : w, ph = chroma ? h / 2 : h;
      planes[b][p].resize(size_t(pw) * ph);
      for (size_t i = 0; i < planes[b][p].size(); ++i) planes[b][p][i] = uint8_t(i * 37 >> 3);
      desc.buffers[b][p] = KivoPlane{planes[b][p].data(), 1, pw};
    }

  const std::vector<uint8_t> frame(data + 4, data + size);
  const uint8_t* begin = frame.data();
  const uint8_t* end = begin + frame.size();
  static constexpr uint32_t kClaims[4][2] = {{0x20, 0}, {0x10, 0x11}, {0x11, 0x10}, {0x10, 0}};
  Kivo2FPrepareFrame(s, &layout);
  for (uint32_t claim : kClaims[mode]) {
    if (!claim) continue;
    const int result = Kivo2FDecodeFrame(s, &desc, begin, end, alpha, key, &layout, claim);
    if (result != 0 && result != 1) std::abort();
  }
  Kivo2FFilterSliceSeams(s, &desc, &layout);
  return 0;
}
