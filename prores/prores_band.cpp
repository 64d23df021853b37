// The second pass from the 16-bit band: the band factors, the scalar twins of the SSE2 row converters
// and v210 packer, the kernel table, v210 packing and unpacking, the macroblock-edge chroma of y416 and
// r4fl, and the pass over the columns of a macroblock row that its decoded slices cover.
#include "prores/prores_band.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/cpu_features.h"
#include "prores/prores_band_sets.h"
#include "prores/prores_rgb.h"

namespace {

// [N: 255, 1023, 65535][matrix: BT.709, BT.2020, BT.601]: the nearest floats to kY = N / 56064 (the
// 16-bit luma range 219 x 256), kRCr = 2 (1 - Kr) N / 57344 (the chroma range 224 x 256), kGCr =
// -2 Kr (1 - Kr) / Kg N / 57344, kGCb = -2 Kb (1 - Kb) / Kg N / 57344, kBCb = 2 (1 - Kb) N / 57344, and to
// half of each colour-difference factor.
constexpr ProResBandFactors kFactors[3][3] = {
    {{0.00454837317f, 0.00700289477f, -0.00208167708f, -0.000833002385f, 0.00825156923f, 0.00350144738f,
      -0.00104083854f, -0.000416501192f, 0.00412578462f},
     {0.00454837317f, 0.00655732071f, -0.00254071993f, -0.000731742592f, 0.00836629793f, 0.00327866036f,
      -0.00127035996f, -0.000365871296f, 0.00418314897f},
     {0.00454837317f, 0.0062344796f, -0.00317565491f, -0.00153032143f, 0.0078798132f, 0.0031172398f,
      -0.00158782746f, -0.000765160716f, 0.0039399066f}},
    {{0.0182470027f, 0.0280939657f, -0.0083511984f, -0.00334180961f, 0.0331033543f, 0.0140469829f,
      -0.0041755992f, -0.00167090481f, 0.0165516771f},
     {0.0182470027f, 0.026306428f, -0.0101927705f, -0.00293557905f, 0.0335636213f, 0.013153214f,
      -0.00509638526f, -0.00146778952f, 0.0167818107f},
     {0.0182470027f, 0.0250112657f, -0.0127399806f, -0.00613928959f, 0.0316119567f, 0.0125056328f,
      -0.0063699903f, -0.00306964479f, 0.0158059783f}},
    {{1.16893196f, 1.79974401f, -0.534991026f, -0.214081615f, 2.12065339f, 0.899872005f, -0.267495513f,
      -0.107040808f, 1.0603267f},
     {1.16893196f, 1.68523145f, -0.652965009f, -0.18805784f, 2.15013862f, 0.842615724f, -0.326482505f,
      -0.0940289199f, 1.07506931f},
     {1.16893196f, 1.6022613f, -0.816143274f, -0.393292606f, 2.02511191f, 0.801130652f, -0.408071637f,
      -0.196646303f, 1.01255596f}},
};

// The left pixel of a pair uses the pair's own chroma with the full factors. The right pixel uses
// the sum of this pair's and the next pair's chroma with the half factors, which yields their mean
// without a division. The unnamed last parameter is there to match ProResBandRowFn and is not
// used.
template <ProResRgbLayout L, bool Alpha>
void BandRowC(const uint8_t* band, int32_t bandRowBytes, const uint8_t* alpha, int32_t alphaRowBytes,
              uint8_t* destination, int32_t destRowBytes, int32_t width, int32_t rows, int32_t matrixCode, const void*) {
  if (width <= 0 || rows <= 0) return;
  // pairs rounds up: width 3 reads two pairs and writes one pixel from the second.
  const int32_t n = kProResRgbScale[L], bytes = L == kProResArgb16 ? 8 : 4, pairs = (width + 1) / 2;
  const ProResBandFactors& f = ProResBandFactorsFor(n, matrixCode);
  const float top = float(n);
  // nearbyint rounds in the thread's current mode, so this object has to live until the last
  // component call. PairsAndTheirChroma expects the same pixels under a caller's round-toward-zero
  // mode, and that mode back afterwards.
  const ProResRoundNearest nearest;
  // The clamp comes before the conversion because a negative float converted to uint32_t is
  // undefined; the result lies in 0 .. n.
  auto component = [top](float v) { return uint32_t(std::nearbyint(std::min(std::max(v, 0.0f), top))); };
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* groups = band + ptrdiff_t(r) * bandRowBytes;
    const uint8_t* alphaRow = Alpha ? alpha + ptrdiff_t(r) * alphaRowBytes : nullptr;
    uint8_t* out = destination + ptrdiff_t(r) * destRowBytes;
    for (int32_t k = 0; k < pairs; ++k) {
      uint16_t w[4], next[4];
      std::memcpy(w, groups + 8 * k, 8);
      // The last pair stands in for its own successor, so the sums below are twice its chroma and
      // the half factors give that chroma back. Nothing past the last pair is read.
      std::memcpy(next, groups + 8 * (k + 1 < pairs ? k + 1 : k), 8);
      // The sums are formed in integers, where they are exact; they stay within -65536 .. 65534,
      // which a float also holds exactly.
      const int32_t cbk = w[0] - 32768, crk = w[2] - 32768;
      const float cb = float(cbk), cr = float(crk);
      const float cb2 = float(cbk + (next[0] - 32768)), cr2 = float(crk + (next[2] - 32768));
      for (int32_t side = 0; side < 2 && 2 * k + side < width; ++side) {
        const int32_t x = 2 * k + side;
        // 4096 is black and 60160 is white: (60160 - 4096) x kY = 56064 x N / 56064 = N. Luma
        // outside that range goes below 0 or above N and is clamped in component.
        const float yf = float(int32_t(w[1 + 2 * side]) - 4096) * f.kY;
        uint32_t red, green, blue;
        if (side == 0) {
          red = component(cr * f.kRCr + yf);
          // Float addition depends on its grouping. The two chroma products are added first and
          // luma last; the tests demand bit-equal output from the SSE2 table, so a regrouping here
          // has to be made in both.
          green = component((cr * f.kGCr + cb * f.kGCb) + yf);
          blue = component(cb * f.kBCb + yf);
        } else {
          red = component(cr2 * f.halfRCr + yf);
          green = component((cr2 * f.halfGCr + cb2 * f.halfGCb) + yf);
          blue = component(cb2 * f.halfBCb + yf);
        }
        const uint32_t a = ProResRgbAlpha(L, Alpha ? alphaRow : nullptr, x);
        ProResStoreRgbPixel(L, out + x * bytes, red, green, blue, a);
      }
    }
  }
}

void PackV210C(const uint8_t* band, int32_t bandRowBytes, uint8_t* destination, int32_t destRowBytes, int32_t width,
               int32_t rows, int32_t firstGroup, int32_t endGroup) {
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t g = firstGroup; g < endGroup; ++g) {
      uint16_t w[12];
      ProResV210GroupWords(band + ptrdiff_t(r) * bandRowBytes, g, width, w);
      for (int32_t j = 0; j < 4; ++j) {
        // The shifts put 10-bit values at bits 0, 10 and 20. Only the first value is shifted down,
        // so the low six bits of the other two words must be zero or they would spill into the
        // field below. For black, 32768, 4096, 32768 give 0x200 | 0x10000 | 0x20000000 =
        // 0x20010200.
        const uint32_t word = uint32_t(w[3 * j] >> 6) | uint32_t(w[3 * j + 1]) << 4 | uint32_t(w[3 * j + 2]) << 14;
        std::memcpy(destination + ptrdiff_t(r) * destRowBytes + 16 * g + 4 * j, &word, 4);
      }
    }
}

// The rows stand in the order of ProResBandRow, whose values index them. The last three formats
// have one entry each, without alpha.
constexpr ProResBandKernels kScalar = {
    {BandRowC<kProResArgb8, true>, BandRowC<kProResArgb8, false>, BandRowC<kProResBgra8, true>,
     BandRowC<kProResBgra8, false>, BandRowC<kProResArgb16, true>, BandRowC<kProResArgb16, false>,
     BandRowC<kProResR10k, false>, BandRowC<kProResN302, false>, BandRowC<kProResR210, false>},
    PackV210C,
};

// Rounds up to whole groups of six pixels: width 1921 needs 321 groups, which is 5136 bytes a row.
int32_t Groups(int32_t width) { return (width + 5) / 6; }

// Pixel 15 of every macroblock whose right neighbour lies in [firstPixel, endPixel) takes the mean of
// the chroma of pixels 14 and 16; the last macroblock's pixel 15 already holds pixel 14's chroma.
void FixEdgeChroma(bool floats, uint8_t* destination, int32_t destRowBytes, int32_t rows, int32_t firstPixel,
                   int32_t endPixel) {
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* row = destination + ptrdiff_t(r) * destRowBytes;
    // firstPixel must be a multiple of 16 for p to land on a macroblock's last pixel. For [0, 32)
    // the loop handles pixel 15 and stops at 31, whose right neighbour is outside the range.
    for (int32_t p = firstPixel + 15; p + 1 < endPixel; p += 16) {
      if (floats) {
        // An r4fl pixel is four floats A, Y, Cb, Cr, so bytes 8 and 12 are its chroma; in the
        // 8-byte y416 pixel below they are bytes 4 and 6.
        for (int32_t c = 8; c < 16; c += 4) {
          float before, after;
          std::memcpy(&before, row + 16 * (p - 1) + c, 4);
          std::memcpy(&after, row + 16 * (p + 1) + c, 4);
          const float mean = (before + after) * 0.5f;
          std::memcpy(row + 16 * p + c, &mean, 4);
        }
      } else {
        for (int32_t c = 4; c < 8; c += 2) {
          uint16_t before, after;
          std::memcpy(&before, row + 8 * (p - 1) + c, 2);
          std::memcpy(&after, row + 8 * (p + 1) + c, 2);
          // The operands promote to int, so the sum cannot wrap; halves round up, as in (14001 +
          // 16001 + 1) / 2 = 15001.
          const uint16_t mean = uint16_t((before + after + 1) / 2);
          std::memcpy(row + 8 * p + c, &mean, 2);
        }
      }
    }
  }
}

}  // namespace

void ProResV210GroupWords(const uint8_t* bandRow, int32_t group, int32_t width, uint16_t words[12]) {
  // May be less than 6 in the last group: width 7 leaves one pixel for group 1. The group must
  // start inside the width.
  const int32_t pixels = std::min(6, width - 6 * group);
  const uint8_t* at = bandRow + 24 * ptrdiff_t(group);
  for (int32_t unit = 0; unit < 6; ++unit) {
    // A unit is a chroma word and a luma word; past the width black, the last pixel's Cr its own.
    words[2 * unit] = 32768;
    words[2 * unit + 1] = 4096;
    // With one pixel left, unit 0 copies its Cb and Y, and unit 1 copies the Cr of the same pair
    // but keeps black luma; units 2 to 5 stay black. No word of a pair beyond the width is read.
    if (unit < pixels || (unit == pixels && pixels % 2 == 1)) std::memcpy(&words[2 * unit], at + 4 * unit, 2);
    if (unit < pixels) std::memcpy(&words[2 * unit + 1], at + 4 * unit + 2, 2);
  }
}

const ProResBandFactors& ProResBandFactorsFor(int32_t n, int32_t matrixCode) {
  // A scale other than 255 and 1023 takes the 65535 factors.
  return kFactors[n == 255 ? 0 : n == 1023 ? 1 : 2][ProResMatrixIndex(matrixCode)];
}

// The result indexes ProResBandKernels::rows. The three 10-bit formats ignore the alpha flag.
int32_t ProResBandRowFor(uint32_t pixelFormat, bool alpha) {
  switch (pixelFormat) {
    case 0x20: return alpha ? kProResBandTo32 : kProResBandTo32Opaque;
    case ProResFourCc("BGRA"): return alpha ? kProResBandToBgra : kProResBandToBgraOpaque;
    case ProResFourCc("b64a"): return alpha ? kProResBandToB64a : kProResBandToB64aOpaque;
    case ProResFourCc("R10k"): return kProResBandToR10k;
    case ProResFourCc("n302"): return kProResBandToN302;
    case ProResFourCc("r210"): return kProResBandToR210;
    default: return -1;
  }
}

// The table starts out scalar, so it is complete before the SSE2 entries are considered. A feature
// word of 0 keeps it scalar, which is how the tests obtain the reference kernels.
void ProResBandKernelsFill(ProResBandKernels* kernels, uint32_t featureWord) {
  *kernels = kScalar;
  if (!CpuHasAll(featureWord, CPU_SSE2)) return;
  for (int32_t i = 0; i < kProResBandRowCount; ++i) CpuUpgradeKernel(kernels->rows[i], kProResBandSse2.rows[i]);
  CpuUpgradeKernel(kernels->packV210, kProResBandSse2.packV210);
}

const ProResBandKernels& ProResBandKernelsOfProcess() { return ProResKernelsOfProcess(ProResBandKernelsFill); }

void ProResBandPassColumns(const ProResOutputConverter* converter, const uint8_t* band, int32_t bandRowBytes,
                           const uint8_t* alphaBand, int32_t alphaRowBytes, uint8_t* destination, int32_t destRowBytes,
                           int32_t width, int32_t rows, int32_t matrixCode, const void* outputLut, int32_t firstPixel,
                           int32_t endPixel) {
  // Clipping comes first, so that a range lying wholly past the width turns out empty in the next
  // test.
  endPixel = std::min(endPixel, width);
  if (firstPixel >= endPixel || rows <= 0) return;
  const uint32_t code = converter->buffer->pixelFormat;
  const ProResBandKernels& kernels = ProResBandKernelsOfProcess();
  // A direct converter has already written its pixels to the destination, so the band is not read
  // here and may be null. What remains is the chroma that needs the neighbouring macroblock.
  if (converter->direct) {
    const uint32_t effective = converter->effectiveCode;
    if (converter->chromaFormat == 2 && (effective == ProResFourCc("y416") || effective == ProResFourCc("r4fl")))
      FixEdgeChroma(effective == ProResFourCc("r4fl"), destination, destRowBytes, rows, firstPixel, endPixel);
    return;
  }
  if (code == ProResFourCc("v210")) {
    // Groups holding a pixel outside the columns are left as they are.
    const int32_t firstGroup = (firstPixel + 5) / 6, endGroup = endPixel == width ? Groups(width) : endPixel / 6;
    if (firstGroup < endGroup && destRowBytes >= 16 * Groups(width))
      kernels.packV210(band, bandRowBytes, destination, destRowBytes, width, rows, firstGroup, endGroup);
    return;
  }
  const int32_t row = ProResBandRowFor(code, converter->alpha != 0);
  if (row < 0) return;
  const int32_t bytes = code == ProResFourCc("b64a") ? 8 : 4, alphaBytes = code == ProResFourCc("b64a") ? 2 : 1;
  // The band has 8 bytes per pair, so firstPixel must be even. The converter sees the range as a
  // whole row: the right pixel of its last pair uses that pair's own chroma even if the picture
  // continues.
  kernels.rows[row](band + ptrdiff_t(firstPixel / 2) * 8, bandRowBytes,
                    converter->alpha ? alphaBand + ptrdiff_t(firstPixel) * alphaBytes : nullptr, alphaRowBytes,
                    destination + ptrdiff_t(firstPixel) * bytes, destRowBytes, endPixel - firstPixel, rows, matrixCode,
                    outputLut);
}

void ProResBandPass(const ProResOutputConverter* converter, const uint8_t* band, int32_t bandRowBytes,
                    const uint8_t* alphaBand, int32_t alphaRowBytes, uint8_t* destination, int32_t destRowBytes,
                    int32_t width, int32_t rows, int32_t matrixCode, const void* outputLut) {
  ProResBandPassColumns(converter, band, bandRowBytes, alphaBand, alphaRowBytes, destination, destRowBytes, width, rows,
                        matrixCode, outputLut, 0, width);
}

void ProResPackV210(const uint8_t* band, int32_t bandRowBytes, uint8_t* destination, int32_t destRowBytes, int32_t width,
                    int32_t rows) {
  if (width <= 0 || destRowBytes < 16 * Groups(width)) return;
  ProResBandKernelsOfProcess().packV210(band, bandRowBytes, destination, destRowBytes, width, rows, 0, Groups(width));
}

bool ProResUnpackV210(const uint8_t* source, int32_t sourceRowBytes, uint8_t* destination, int32_t destRowBytes,
                      int32_t width, int32_t rows) {
  if (width <= 0 || sourceRowBytes < 16 * Groups(width)) return false;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* in = source + ptrdiff_t(r) * sourceRowBytes;
    uint8_t* out = destination + ptrdiff_t(r) * destRowBytes;
    // Three values per word; the words of a row follow in pair order Cb, Y, Cr, Y.
    for (int32_t value = 0; value < 2 * (2 * ((width + 1) / 2)); ++value) {
      uint32_t word;
      // Value 4, for example, is in word 1 at bit 10. The mask drops the two top bits of the word,
      // and the shift by 6 restores the 16-bit scale of w216.
      std::memcpy(&word, in + 4 * (value / 3), 4);
      const uint16_t v = uint16_t(((word >> (10 * (value % 3))) & 1023) << 6);
      std::memcpy(out + 2 * value, &v, 2);
    }
  }
  // Each row wrote 8 bytes per pair, rounded up, so width 7 needs 32 destination bytes. Padding in
  // the last group beyond that pair is not unpacked.
  return true;
}
