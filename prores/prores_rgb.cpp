// RGB output from 4:4:4 macroblocks: the factors of every output scale and matrix, the member lookup,
// the kernel table and the scalar twins of the SSE2 converters. A pixel's colour is computed in single
// precision in a fixed order of operations, so the twins and the vector members agree bit for bit.
#include "prores/prores_rgb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "prores/prores_rgb_sets.h"

namespace {

// [N: 255, 1023, 4095, 65535][matrix: BT.709, BT.2020, BT.601]: the nearest floats to kY = N / 219 / 32,
// kRCr = 2 (1 - Kr) N / 224 / 32, kGCr = -2 Kr (1 - Kr) / Kg N / 224 / 32, kGCb = -2 Kb (1 - Kb) / Kg N / 224 / 32,
// kBCb = 2 (1 - Kb) N / 224 / 32.
constexpr ProResRgbFactors kFactors[4][3] = {
    {{0.0363869853f, 0.0560231581f, -0.0166534167f, -0.00666401908f, 0.0660125539f},
     {0.0363869853f, 0.0524585657f, -0.0203257594f, -0.00585394073f, 0.0669303834f},
     {0.0363869853f, 0.0498758368f, -0.0254052393f, -0.0122425715f, 0.0630385056f}},
    {{0.145976022f, 0.224751726f, -0.0668095872f, -0.0267344769f, 0.264826834f},
     {0.145976022f, 0.210451424f, -0.0815421641f, -0.0234846324f, 0.268508971f},
     {0.145976022f, 0.200090125f, -0.101919845f, -0.0491143167f, 0.252895653f}},
    {{0.584332168f, 0.899666011f, -0.267434269f, -0.10701631f, 1.06008399f},
     {0.584332168f, 0.842422843f, -0.32640779f, -0.0940074027f, 1.07482326f},
     {0.584332168f, 0.800947249f, -0.407978237f, -0.196601301f, 1.01232421f}},
    {{9.35145569f, 14.3979521f, -4.27992821f, -1.71265292f, 16.9652271f},
     {9.35145569f, 13.4818516f, -5.22372007f, -1.50446272f, 17.2011089f},
     {9.35145569f, 12.8180904f, -6.52914619f, -3.14634085f, 16.2008953f}},
};

// Eight-bit layouts with their alpha byte; the others carry no alpha, except b64a with its 16-bit one.
template <ProResRgbLayout L, bool Alpha>
void Rgb444C(uint8_t* destination, const int16_t* samples, int32_t rowBytes, int32_t rows, const uint8_t* alpha,
             int32_t alphaRowBytes, int32_t matrixCode, const void* outputLut) {
  if (rows <= 0) return;
  constexpr bool kEightBit = L == kProResArgb8 || L == kProResBgra8;
  const uint8_t* lut = kEightBit ? static_cast<const uint8_t*>(outputLut) : nullptr;
  const int32_t n = lut ? 4095 : kProResRgbScale[L];
  const ProResRgbFactors& k = ProResRgbFactorsFor(n, matrixCode);
  const float top = float(n);
  const ProResRoundNearest nearest;
  auto component = [top](float v) { return uint32_t(std::nearbyint(std::min(std::max(v, 0.0f), top))); };
  for (int32_t r = 0; r < std::min(rows, 16); ++r) {
    uint8_t* out = destination + ptrdiff_t(r) * rowBytes;
    const uint8_t* alphaRow = Alpha ? alpha + ptrdiff_t(r) * alphaRowBytes : nullptr;
    const int32_t half = r >> 3, blockRow = r & 7;
    for (int32_t x = 0; x < 16; ++x) {
      const int32_t right = x >> 3, at = blockRow * 8 + (x & 7);
      const int32_t chromaBlock = 4 + 4 * right + 2 * half;
      const float y = float(int16_t(samples[(2 * half + right) * 64 + at] + 3584));
      const float cb = float(samples[chromaBlock * 64 + at]), cr = float(samples[(chromaBlock + 1) * 64 + at]);
      const float yf = y * k.kY;
      uint32_t red = component(cr * k.kRCr + yf);
      uint32_t green = component((cb * k.kGCb + yf) + cr * k.kGCr);
      uint32_t blue = component(cb * k.kBCb + yf);
      if (lut) red = lut[red], green = lut[green], blue = lut[blue];
      const uint32_t a = ProResRgbAlpha(L, Alpha ? alphaRow : nullptr, x);
      ProResStoreRgbPixel(L, out + x * (L == kProResArgb16 ? 8 : 4), red, green, blue, a);
    }
  }
}

constexpr ProResConvertFn kScalarMembers[kProResRgbMemberCount] = {
    Rgb444C<kProResArgb8, true>,  Rgb444C<kProResArgb8, false>,  Rgb444C<kProResBgra8, true>,
    Rgb444C<kProResBgra8, false>, Rgb444C<kProResArgb16, true>,  Rgb444C<kProResArgb16, false>,
    Rgb444C<kProResR10k, false>,  Rgb444C<kProResR210, false>,   Rgb444C<kProResN302, false>};

}  // namespace

const ProResRgbFactors& ProResRgbFactorsFor(int32_t n, int32_t matrixCode) {
  const int32_t scale = n == 255 ? 0 : n == 1023 ? 1 : n == 4095 ? 2 : 3;
  return kFactors[scale][ProResMatrixIndex(matrixCode)];
}

int32_t ProResRgbMemberFor(uint32_t pixelFormat, bool alpha) {
  switch (pixelFormat) {
    case 0x20: return alpha ? kProResRgb32 : kProResRgb32Opaque;
    case ProResFourCc("BGRA"): return alpha ? kProResRgbBgra : kProResRgbBgraOpaque;
    case ProResFourCc("b64a"): return alpha ? kProResRgbB64a : kProResRgbB64aOpaque;
    case ProResFourCc("R10k"): return kProResRgbR10k;
    case ProResFourCc("r210"): return kProResRgbR210;
    case ProResFourCc("n302"): return kProResRgbN302;
    default: return -1;
  }
}

void ProResRgbKernelsFill(ProResRgbKernels* kernels, uint32_t featureWord) {
  ProResFillMembers(kernels, kScalarMembers, kProResRgbSse2, featureWord);
}

const ProResRgbKernels& ProResRgbKernelsOfProcess() { return ProResKernelsOfProcess(ProResRgbKernelsFill); }
