// Scalar colour kernels, the reference the processor variants are held equal to, and the table filler.
#include "host/media/yuv_kernels.h"

#include <cmath>
#include <cstddef>

#include "host/media/yuv_kernel_sets.h"
#include "platform/cpu_features.h"

namespace {

// Only the red and blue shares of luma are kept; the green one is what is left of 1.
struct Weights {
  double kr, kb;
};

// A value that is neither BT.709 nor BT.2020 gets the BT.601 weights, so an unknown matrix still
// yields usable coefficients.
Weights MatrixWeights(int32_t matrix) {
  if (matrix == HOST_YUV_BT709) return {0.2126, 0.0722};
  if (matrix == HOST_YUV_BT2020) return {0.2627, 0.0593};
  return {0.299, 0.114};
}

// Rounds to nearest. The product must fit 16 bits; the largest one made here is the limited-range
// yScale, 255 / 219 x 16384 = 19077.
int16_t Fixed(double v, double scale) { return int16_t(std::lround(v * scale)); }

uint8_t Clamp(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

void ToBgra(const uint8_t* y, const uint8_t* cbNear, const uint8_t* cbFar, const uint8_t* crNear, const uint8_t* crFar,
            uint32_t width, uint8_t* bgra, const HostYuvToRgb* k) {
  const uint32_t pairs = (width + 1) / 2;
  for (uint32_t x = 0; x < width; ++x) {
    // An odd last pixel has no next pair and repeats its own: with width 4, x = 3 gives p = 1 and
    // q = 1.
    const uint32_t p = x / 2, q = p + 1 < pairs ? p + 1 : p;
    const int32_t cb4 = 3 * cbNear[p] + cbFar[p], cr4 = 3 * crNear[p] + crFar[p];
    // Neutral chroma cancels out: with all samples 128, cb4 is 512 and 2 x 512 - 1024 = 0, leaving
    // pure luma.
    const int32_t cb8 = ((x & 1) ? cb4 + 3 * cbNear[q] + cbFar[q] : 2 * cb4) - 1024;
    const int32_t cr8 = ((x & 1) ? cr4 + 3 * crNear[q] + crFar[q] : 2 * cr4) - 1024;
    const int32_t luma = k->yScale * (int32_t(y[x]) - k->black) + 8192;
    bgra[4 * x] = Clamp((luma + k->cbB * cb8) >> 14);
    bgra[4 * x + 1] = Clamp((luma + k->cbG * cb8 + k->crG * cr8) >> 14);
    bgra[4 * x + 2] = Clamp((luma + k->crR * cr8) >> 14);
    bgra[4 * x + 3] = 255;
  }
}

void ToI420(const uint8_t* row0, const uint8_t* row1, uint32_t width, uint8_t* y0, uint8_t* y1, uint8_t* cb,
            uint8_t* cr, const HostRgbToYuv* k) {
  for (uint32_t x = 0; x < width; ++x) {
    y0[x] = HostLumaPixel(row0 + 4 * x, k);
    y1[x] = HostLumaPixel(row1 + 4 * x, k);
  }
  for (uint32_t p = 0; p < (width + 1) / 2; ++p) HostChromaPair(row0, row1, width, p, cb, cr, k);
}

void Apply(HostYuvKernelTable* table, const HostYuvKernelTable& variant) {
  CpuUpgradeKernel(table->toBgra, variant.toBgra);
  CpuUpgradeKernel(table->toI420, variant.toI420);
}

}  // namespace

constinit const HostYuvKernelTable kHostYuvKernelsC = {ToBgra, ToI420};

HostYuvToRgb HostYuvToRgbCoefficients(int32_t matrix, bool fullRange) {
  const Weights w = MatrixWeights(matrix);
  const double kg = 1 - w.kr - w.kb;
  // The chroma sums carry eighths, so their coefficients are scaled by 16384 / 8 = 2048 to share
  // luma's 14-bit shift.
  const double c = (fullRange ? 1.0 : 255.0 / 224.0) * 2048;
  HostYuvToRgb k;
  k.black = fullRange ? 0 : 16;
  k.yScale = Fixed(fullRange ? 1.0 : 255.0 / 219.0, 16384);
  k.crR = Fixed(2 * (1 - w.kr), c);
  k.cbB = Fixed(2 * (1 - w.kb), c);
  k.cbG = Fixed(-2 * w.kb * (1 - w.kb) / kg, c);
  k.crG = Fixed(-2 * w.kr * (1 - w.kr) / kg, c);
  return k;
}

HostRgbToYuv HostRgbToYuvCoefficients(int32_t matrix) {
  const Weights w = MatrixWeights(matrix);
  // The chroma sums have total weight 8 and are shifted by 16, hence 65536 / 8 = 8192; the 0.5 is
  // the coefficient of blue in Cb and of red in Cr.
  const double luma = 219.0 / 255.0 * 16384, chroma = 224.0 / 255.0 * 8192 * 0.5;
  HostRgbToYuv k;
  k.yR = Fixed(w.kr, luma);
  k.yB = Fixed(w.kb, luma);
  // Green takes the remainder, so the three add up to exactly 14071 whatever the rounding, and
  // white comes out as 235.
  k.yG = int16_t(std::lround(luma) - k.yR - k.yB);
  k.cbB = Fixed(1, chroma);
  k.cbR = Fixed(-w.kr / (1 - w.kb), chroma);
  // The three chroma coefficients must add up to zero; otherwise greys would drift from 128.
  k.cbG = int16_t(-k.cbB - k.cbR);
  k.crR = Fixed(1, chroma);
  k.crB = Fixed(-w.kb / (1 - w.kr), chroma);
  k.crG = int16_t(-k.crR - k.crB);
  return k;
}

void HostYuvKernelTableFill(HostYuvKernelTable* table, uint32_t featureWord) {
  *table = kHostYuvKernelsC;
  if (CpuHasAll(featureWord, CPU_SSE2)) Apply(table, kHostYuvKernelsSse2);
  // Runs last so that its entries win over the SSE2 ones; without the SSE2 bit the AVX2 bit alone
  // changes nothing.
  if (CpuHasAll(featureWord, CPU_SSE2 | CPU_AVX2)) Apply(table, kHostYuvKernelsAvx2);
}

void HostBgrxToI420(const uint8_t* pixels, int32_t pitch, uint32_t width, uint32_t height, uint8_t* const planes[3],
                    const int32_t strides[3], const HostRgbToYuv* k) {
  const HostI420RowsKernel toI420 = HostYuvKernels().toI420;
  for (uint32_t pair = 0; pair < (height + 1) / 2; ++pair) {
    const uint8_t* row0 = pixels + ptrdiff_t(2 * pair) * pitch;
    // With an odd height the last row is paired with itself, and y1 still gets written: height 5
    // fills luma rows 0 to 5.
    const uint8_t* row1 = 2 * pair + 1 < height ? row0 + pitch : row0;
    uint8_t* y0 = planes[0] + ptrdiff_t(2 * pair) * strides[0];
    uint8_t* y1 = y0 + strides[0];
    toI420(row0, row1, width, y0, y1, planes[1] + ptrdiff_t(pair) * strides[1], planes[2] + ptrdiff_t(pair) * strides[2],
           k);
    // Writes one byte past width, so the luma stride must have room for width + 1 when width is
    // odd.
    if (width & 1) y0[width] = y0[width - 1], y1[width] = y1[width - 1];
  }
}

const HostYuvKernelTable& HostYuvKernels() {
  // Initialised once, even with several threads calling; later changes of CpuFeatureWord do not
  // reach the table.
  static const HostYuvKernelTable table = [] {
    if (!(__atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED) & CPU_PROBED)) CpuDetectFeatures(0, 0);
    HostYuvKernelTable t;
    HostYuvKernelTableFill(&t, __atomic_load_n(&CpuFeatureWord, __ATOMIC_RELAXED));
    return t;
  }();
  return table;
}
