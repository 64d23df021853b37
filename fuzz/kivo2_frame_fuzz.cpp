// Parses arbitrary second-generation frame data against a valid decoder state, then decodes it into
// frame buffers of exactly their size. The first four bytes choose the state (size, alpha and fifth
// plane, slice count, tight limits) and the call (key frame, first slice and count); the rest, copied
// into a buffer of exactly its size, is the frame.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kivo/decode/kivo2_decoder_state.h"
#include "kivo/decode/kivo2_pipeline.h"
#include "kivo/decode/kivo2_slice_parser.h"

namespace {

void IgnoreRow(void*, uint32_t, uint32_t, uint32_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1 << 20)) return 0;
  const uint32_t width = 16 + (data[0] & 15) * 24;
  const uint32_t height = 16 + (data[0] >> 4) * 20;
  const bool alpha = data[1] & 1, fifth = data[1] & 2, key = data[1] & 4, tight = data[1] & 8;
  const uint32_t rows = (height + 31) / 32;
  const uint32_t slices = std::min<uint32_t>(1 + (data[1] >> 4) % 8, rows);
  KivoSliceLayout layout{};
  layout.sliceCount = slices;
  for (uint32_t i = 0; i < slices; ++i) layout.sliceEnds[i] = (i + 1) * rows / slices * 32;
  uint32_t limits[KivoSliceLimitEntries];
  for (uint32_t i = 0; i < KivoSliceLimitEntries; ++i) limits[i] = tight ? (data[2] + i * 7) % 256 * 32 : kKivo2NoLimit;

  const size_t stateSize = Kivo2DecoderSize(width, height, alpha, fifth, &layout, limits);
  if (stateSize == 0) std::abort();  // every shape above is valid
  void* memory = std::aligned_alloc(64, stateSize);
  Kivo2InitDecoder(memory, width, height, alpha, fifth, &layout, limits);
  auto* state = static_cast<Kivo2DecoderState*>(memory);

  std::vector<uint8_t> frame(data + 4, data + size);
  const uint8_t* begin = frame.data();
  const uint8_t* end = begin + frame.size();
  Kivo2PrepareFrame(state, begin, end);
  const uint32_t first = data[3] % slices;
  const uint32_t count = 1 + (data[3] >> 4) % (slices - first);
  const int result = Kivo2DecodeSlices(state, begin, end, key, Kivo2DecodeFlags(first, count), IgnoreRow, nullptr);
  if (result < 0 || result > 2) std::abort();

  // The whole decode, predicting from a reference of pattern bytes.
  const uint32_t w = state->alignedWidth, h = state->alignedHeight;
  std::vector<uint8_t> planes[2][kKivo2Planes];
  KivoFrameBufferDesc desc{};
  desc.bufferCount = 2;
  for (int b = 0; b < 2; ++b) {
    for (int p = 0; p < kKivo2Planes; ++p) {
      if ((p == kKivo2PlaneAlpha && !alpha) || (p == kKivo2PlaneHdr && !fifth)) continue;
      const uint32_t pw = Kivo2PlaneIsChroma(p) ? w / 2 : w, ph = Kivo2PlaneIsChroma(p) ? h / 2 : h;
      planes[b][p].resize(size_t(pw) * ph);
      for (size_t i = 0; i < planes[b][p].size(); ++i) planes[b][p][i] = uint8_t(i * 37 >> 3);
      desc.buffers[b][p] = KivoPlane{planes[b][p].data(), 1, pw};
    }
  }
  Kivo2PrepareFrame(state, begin, end);
  const int decoded = Kivo2DecodeFrame(state, &desc, begin, end, key, Kivo2DecodeFlags(first, count));
  if (decoded < 0 || decoded > 2) std::abort();
  std::free(memory);
  return 0;
}
