/*
 * Lets tests see decoded samples before any colour conversion, as four 16-bit values per pixel:
 * luma, Cb, Cr and alpha. ProResSampleDecode parses the frame header to size the image, then
 * passes the internal decode a converter built by ProResSampleConverter. That converter points to
 * the SampleConvert instance for the chroma format and block reduction, which writes one
 * macroblock per call.
 */
#include "prores/testing/prores_sample_converter.h"

#include <cstring>

namespace {

template <int Chroma, int H, int V>
void SampleConvert(uint8_t* destination, const int16_t* samples, int32_t rowBytes, int32_t rows, const uint8_t* alpha,
                   int32_t alphaRowBytes, int32_t, const void*) {
  constexpr int kBlockWidth = 8 >> H, kBlockHeight = 8 >> V, kBlock = kBlockWidth * kBlockHeight;
  constexpr int kWidth = 16 >> H;
  for (int y = 0; y < rows; ++y) {
    int16_t* out = reinterpret_cast<int16_t*>(destination + ptrdiff_t(y) * rowBytes);
    const int bottom = y >= kBlockHeight, by = y % kBlockHeight;
    for (int x = 0; x < kWidth; ++x) {
      const int right = x >= kBlockWidth, bx = x % kBlockWidth;
      const int16_t luma = samples[(2 * bottom + right) * kBlock + by * kBlockWidth + bx];
      int cbBlock, at;
      if (Chroma == 3) {
        // Cb and Cr blocks alternate after the four luma blocks, and 4:4:4 goes down before
        // across: Cb is block 4 at top left, 6 at bottom left, 8 at top right and 10 at bottom
        // right, each with Cr next.
        cbBlock = 4 + 4 * right + 2 * bottom;
        at = by * kBlockWidth + bx;
      } else {
        cbBlock = 4 + 2 * bottom;
        at = by * kBlockWidth + x / 2;
      }
      // The alpha plane has full resolution: sampled at (x << h, y << v).
      uint16_t a = 0;
      if (alpha) std::memcpy(&a, alpha + ptrdiff_t(y << V) * alphaRowBytes + (x << H) * 2, 2);
      const int16_t pixel[4] = {luma, samples[cbBlock * kBlock + at], samples[(cbBlock + 1) * kBlock + at], int16_t(a)};
      std::memcpy(out + 4 * x, pixel, sizeof(pixel));
    }
  }
}

struct Entry {
  int32_t h, v;
  ProResConvertFn chroma422, chroma444;
};

#define PRORES_SAMPLE_ENTRY(h, v) {h, v, SampleConvert<2, h, v>, SampleConvert<3, h, v>}
// The pairs (1, 0), (2, 1) and (3, 2) serve single fields, which need one vertical halving fewer
// than the whole frame.
constexpr Entry kEntries[] = {PRORES_SAMPLE_ENTRY(0, 0), PRORES_SAMPLE_ENTRY(0, 1), PRORES_SAMPLE_ENTRY(1, 0),
                              PRORES_SAMPLE_ENTRY(1, 1), PRORES_SAMPLE_ENTRY(1, 2), PRORES_SAMPLE_ENTRY(2, 1),
                              PRORES_SAMPLE_ENTRY(2, 2), PRORES_SAMPLE_ENTRY(2, 3), PRORES_SAMPLE_ENTRY(3, 2),
                              PRORES_SAMPLE_ENTRY(3, 3)};
#undef PRORES_SAMPLE_ENTRY

}  // namespace

ProResOutputConverter ProResSampleConverter(int32_t chromaFormat, int32_t h, int32_t v, int32_t precision) {
  // Zeroed first, so a shift pair or chroma format without an entry leaves both function pointers
  // null.
  ProResOutputConverter c{};
  c.chromaFormat = chromaFormat;
  c.direct = 1;
  c.effectiveCode = precision == 8 ? ProResFourCc("2vuy") : precision == 10 ? ProResFourCc("w216") : ProResFourCc("v216");
  c.bytesPer16 = (16 >> h) * kProResSampleBytes;
  for (const Entry& e : kEntries)
    if (e.h == h && e.v == v && (chromaFormat == 2 || chromaFormat == 3))
      c.general = c.aligned = chromaFormat == 2 ? e.chroma422 : e.chroma444;
  return c;
}

ProResSampleImage ProResSampleDecode(ProResDecoder* decoder, const uint8_t* data, size_t size, int32_t internalScale,
                                     int32_t precision) {
  ProResSampleImage image;
  const ProResBufferChain chain{data, size, nullptr};
  const ProResChainCursor start = ProResChainStart(&chain);
  const bool second = ProResChainByte(start, 4) == 0x01 && ProResChainByte(start, 5) == 0x12;
  ProResFrameHeader header;
  int32_t h, v;
  // A header or scale that fails returns an empty image without calling the decoder.
  if (!ProResParseFrameHeader(&header, ProResChainAdvance(start, second ? 0 : 8), second) ||
      !ProResReductionShifts(internalScale, false, &h, &v)) {
    image.result = PRORES_ERR_MALFORMED;
    return image;
  }
  int32_t hField, vField;
  // Two sets of shifts are needed for interlaced frames: the image height follows the frame's,
  // while the converter gets the field's because it works on blocks of one field.
  ProResReductionShifts(internalScale, header.interlaceMode == 1 || header.interlaceMode == 2, &hField, &vField);
  image.width = ((header.width + 15) & ~15) >> h;
  image.height = header.height >> v;
  // Zero fill gives pixels the decode does not write a known value.
  image.pixels.assign(size_t(image.width) * size_t(image.height) * 4, 0);
  const ProResDestination destination{reinterpret_cast<uint8_t*>(image.pixels.data()), image.width * kProResSampleBytes,
                                      kProResSampleFormat, image.width, image.height, nullptr};
  const ProResOutputConverter converter = ProResSampleConverter(header.chromaFormat, hField, vField, precision);
  image.result = ProResDecodeFrameInternal(decoder, &chain, &destination, internalScale, 0, &image.opaque, &converter);
  return image;
}
