// The five input conversions as parallel passes over row pairs, the PQ and sRGB tables they use, and
// the edge replication into the aligned planes.
#include "kivo/encode/kivo_comp_convert.h"

#include <algorithm>
#include <cstring>

#include "filters/resize_pixel_kernels.h"
#include "kivo/encode/kivo_comp_convert_kernels.h"
#include "kivo/encode/kivo_file_layout.h"
#include "platform/atomics.h"
#include "platform/job_pool.h"

namespace {

// Columns of float pixels turned into bytes at a time (even, so chroma pairs never straddle two).
constexpr uint32_t kFloatChunk = 128;

// Shared by all participants of one pass; while the jobs run only nextRow changes. The HDR jobs
// leave rows null.
struct Pass {
  uint32_t nextRow;  // atomic: the first row of the next pair
  const KivoCompConvertArgs* args;
  const uint8_t* top;  // the picture's first row
  int64_t pitch;       // from one picture row to the next
  KivoCompRowsKernel rows;
};

// The pitch is negative for bottom-up pictures, so the product must be formed in signed 64-bit
// arithmetic.
const uint8_t* PictureRow(const Pass& p, uint32_t r) { return p.top + p.pitch * int64_t{r}; }

// Needs at least one filled sample, as it reads row[filled - 1]; with filled equal to width it
// writes nothing.
void RepeatLast(uint8_t* row, uint32_t filled, uint32_t width) { std::fill(row + filled, row + width, row[filled - 1]); }

// Copies whole rows including the right margin, so the last row must have been extended sideways
// first.
void CopyDown(uint8_t* plane, uint32_t pitch, uint32_t lastRow, uint32_t rows) {
  for (uint32_t y = lastRow + 1; y < rows; ++y) std::memcpy(plane + size_t{y} * pitch, plane + size_t{lastRow} * pitch, pitch);
}

// After a pair: the picture rows' samples repeat up to the aligned widths; the last pair also fills the
// rows below the picture.
void ExtendRows(const KivoCompConvertArgs& a, uint32_t r, uint32_t r1) {
  for (uint32_t p : {KIVO_COMP_Y, KIVO_COMP_ALPHA, KIVO_COMP_HIGH}) {
    if (!a.planes[p]) continue;
    RepeatLast(a.planes[p] + size_t{r} * a.lumaWidth, a.width, a.lumaWidth);
    RepeatLast(a.planes[p] + size_t{r1} * a.lumaWidth, a.width, a.lumaWidth);
  }
  for (uint32_t p : {KIVO_COMP_CHROMA1, KIVO_COMP_CHROMA2})
    RepeatLast(a.planes[p] + size_t{r / 2} * a.chromaWidth, (a.width + 1) / 2, a.chromaWidth);
  // Only the pair holding the last picture row goes on: with height 5 the pairs start at 0, 2 and
  // 4, and 4 + 2 is not below 5. The copies read just the rows this participant has finished, so
  // other pairs may still be in progress.
  if (r + 2 < a.height) return;
  for (uint32_t p : {KIVO_COMP_Y, KIVO_COMP_ALPHA, KIVO_COMP_HIGH})
    if (a.planes[p]) CopyDown(a.planes[p], a.lumaWidth, a.height - 1, a.lumaHeight);
  for (uint32_t p : {KIVO_COMP_CHROMA1, KIVO_COMP_CHROMA2})
    CopyDown(a.planes[p], a.chromaWidth, (a.height - 1) / 2, a.chromaHeight);
}

// The row-pair outputs for the columns from x (even) on.
KivoCompRowPair OutputsAt(const KivoCompConvertArgs& a, uint32_t r, uint32_t r1, uint32_t x) {
  // Zeroed first, so the alpha pointers stay null when there is no alpha plane and the row kernels
  // skip it.
  KivoCompRowPair rp{};
  uint8_t* y = a.planes[KIVO_COMP_Y];
  rp.y[0] = y + size_t{r} * a.lumaWidth + x;
  rp.y[1] = y + size_t{r1} * a.lumaWidth + x;
  if (uint8_t* alpha = a.planes[KIVO_COMP_ALPHA]) {
    rp.alpha[0] = alpha + size_t{r} * a.lumaWidth + x;
    rp.alpha[1] = alpha + size_t{r1} * a.lumaWidth + x;
  }
  // Halving x is exact only because x is even; an odd start would put two columns of different
  // pairs on one chroma sample.
  rp.cr = a.planes[KIVO_COMP_CHROMA1] + size_t{r / 2} * a.chromaWidth + x / 2;
  rp.cb = a.planes[KIVO_COMP_CHROMA2] + size_t{r / 2} * a.chromaWidth + x / 2;
  return rp;
}

// 8-bit pixels of `columns` columns from x on; an odd last column pairs with itself.
void ConvertColumns(const Pass& p, KivoCompRowPair rp, const uint8_t* row0, const uint8_t* row1, uint32_t columns) {
  rp.pixels[0] = row0;
  rp.pixels[1] = row1;
  rp.pairs = columns / 2;
  if (rp.pairs) p.rows(&rp);
  if (!(columns & 1)) return;
  // With 5 columns the kernel has done two pairs, x is 4 and the chroma sample is number 2. The
  // pixel is doubled so that the kernel still sums four samples per block.
  const uint32_t x = columns - 1;
  uint8_t twice[2][8], y[2][2], alpha[2][2];
  for (int k = 0; k < 2; ++k) {
    std::memcpy(twice[k], rp.pixels[k] + 4 * x, 4);
    std::memcpy(twice[k] + 4, rp.pixels[k] + 4 * x, 4);
  }
  // Luma and alpha go to scratch because the second column does not exist in the picture; the
  // single chroma sample goes straight to the plane.
  KivoCompRowPair last{{twice[0], twice[1]}, {y[0], y[1]}, {}, rp.cr + x / 2, rp.cb + x / 2, 1};
  if (rp.alpha[0]) last.alpha[0] = alpha[0], last.alpha[1] = alpha[1];
  p.rows(&last);
  for (int k = 0; k < 2; ++k) {
    rp.y[k][x] = y[k][0];
    if (rp.alpha[k]) rp.alpha[k][x] = alpha[k][0];
  }
}

void EightBitJob(void* argument, uint32_t) {
  auto* p = static_cast<Pass*>(argument);
  const KivoCompConvertArgs& a = *p->args;
  for (;;) {
    // Each add hands out a different even row, so no two participants write the same luma or
    // chroma rows. Adds past the height just end the loop.
    const uint32_t r = qxAtomicAdd32(&p->nextRow, 2u);
    if (r >= a.height) return;
    // With an odd height the last row pairs with itself, and its luma is written twice with equal
    // bytes.
    const uint32_t r1 = std::min(r + 1, a.height - 1);
    ConvertColumns(*p, OutputsAt(a, r, r1, 0), PictureRow(*p, r), PictureRow(*p, r1), a.width);
    ExtendRows(a, r, r1);
  }
}

// Float pixels become bytes a chunk of columns at a time, then take the 8-bit rules.
void FloatJob(void* argument, uint32_t) {
  auto* p = static_cast<Pass*>(argument);
  const KivoCompConvertArgs& a = *p->args;
  const KivoCompFloatRowKernel toBytes = KivoCompConvertKernels().floatToBytes;
  // On the stack of each participant, so chunks converted at the same time do not share a buffer.
  alignas(32) uint8_t bytes[2][4 * kFloatChunk];
  for (;;) {
    const uint32_t r = qxAtomicAdd32(&p->nextRow, 2u);
    if (r >= a.height) return;
    const uint32_t r1 = std::min(r + 1, a.height - 1);
    const auto* rows0 = reinterpret_cast<const float*>(PictureRow(*p, r));
    const auto* rows1 = reinterpret_cast<const float*>(PictureRow(*p, r1));
    for (uint32_t x = 0; x < a.width; x += kFloatChunk) {
      // A width of 300 gives chunks of 128, 128 and 44; only the last one can be odd.
      const uint32_t n = std::min(kFloatChunk, a.width - x);
      toBytes(bytes[0], rows0 + 4 * size_t{x}, n);
      if (r1 != r) toBytes(bytes[1], rows1 + 4 * size_t{x}, n);
      // A single last row was converted once, so index 0 serves both rows; bytes[1] would hold
      // stale data.
      ConvertColumns(*p, OutputsAt(a, r, r1, x), bytes[0], bytes[r1 != r], n);
    }
    ExtendRows(a, r, r1);
  }
}

// ---- HDR ----------------------------------------------------------------------------------------

// PQ-coded L, M, S of one pixel of linear BT.2020 light.
struct Lms {
  float l, m, s;
};

inline float NotNegative(float v) { return v > 0 ? v : 0; }  // NaN too becomes 0

inline Lms LmsOf(float r, float g, float b) {
  r = NotNegative(r), g = NotNegative(g), b = NotNegative(b);
  // Each row of weights sums to 4096, so white at 1.0 gives 0.008 in all three, which is 80 of
  // 10000 nits, and any grey has equal L, M and S.
  const float l = 0.008f * (1688 * r + 2146 * g + 262 * b) / 4096;
  const float m = 0.008f * (683 * r + 2951 * g + 462 * b) / 4096;
  const float s = 0.008f * (99 * r + 309 * g + 3688 * b) / 4096;
  return {KivoPqLookup(l), KivoPqLookup(m), KivoPqLookup(s)};
}

inline uint8_t ClampByte(float v) {  // v x 255 + 0.5 already applied; NaN gives 0
  return v >= 255 ? 255 : v > 0 ? uint8_t(v) : 0;
}

// 8-bit pixels through the sRGB decode and the BT.709 to BT.2020 matrix; float pixels as they are.
template <bool kFloat>
inline Lms PixelLms(const uint8_t* px, int red, int blue, const float* srgb) {
  if (kFloat) {
    const auto* f = reinterpret_cast<const float*>(px);
    return LmsOf(f[red], f[1], f[blue]);
  }
  // The rows of the matrix sum to 1 within rounding, so greys stay grey in the wider colour space.
  const float r = srgb[px[red]], g = srgb[px[1]], b = srgb[px[blue]];
  return LmsOf(0.627404f * r + 0.329283f * g + 0.043313f * b, 0.069097f * r + 0.91954f * g + 0.011362f * b,
               0.016391f * r + 0.088013f * g + 0.895595f * b);
}

template <bool kFloat>
inline uint8_t PixelAlpha(const uint8_t* px) {
  if (!kFloat) return px[3];
  return ClampByte(reinterpret_cast<const float*>(px)[3] * 255 + 0.5f);
}

template <bool kFloat>
void HdrJob(void* argument, uint32_t) {
  auto* p = static_cast<Pass*>(argument);
  const KivoCompConvertArgs& a = *p->args;
  // Green is channel 1 in both orders; only red and blue trade places.
  const int red = a.redFirst ? 0 : 2, blue = a.redFirst ? 2 : 0;
  const float* srgb = ResizeGetSrgbToLinearTable();
  constexpr uint32_t kPixel = kFloat ? 16 : 4;
  for (;;) {
    const uint32_t r = qxAtomicAdd32(&p->nextRow, 2u);
    if (r >= a.height) return;
    const uint32_t rows[2] = {r, std::min(r + 1, a.height - 1)};
    KivoCompRowPair out = OutputsAt(a, rows[0], rows[1], 0);
    uint8_t* high[2] = {a.planes[KIVO_COMP_HIGH] + size_t{rows[0]} * a.lumaWidth,
                        a.planes[KIVO_COMP_HIGH] + size_t{rows[1]} * a.lumaWidth};
    for (uint32_t x = 0; x < a.width; x += 2) {
      // An odd last column is counted twice, which keeps four samples in the sums below.
      const uint32_t columns[2] = {x, std::min(x + 1, a.width - 1)};
      float sumL = 0, sumM = 0, sumS = 0;
      for (int k = 0; k < 2; ++k)
        for (uint32_t c : columns) {
          const uint8_t* px = PictureRow(*p, rows[k]) + size_t{c} * kPixel;
          const Lms v = PixelLms<kFloat>(px, red, blue, srgb);
          sumL += v.l, sumM += v.m, sumS += v.s;
          // Runs from 0 to 2 up to the maximum. Y takes the part up to 1 and the high plane the
          // rest: 0.6 gives 153 and 0, 1.4 gives 255 and 102.
          const float intensity = (v.l + v.m) * a.invPeak;  // twice the intensity relative to the maximum
          out.y[k][c] = ClampByte(intensity * 255 + 0.5f);
          high[k][c] = ClampByte((intensity - 1) * 255 + 0.5f);
          if (out.alpha[k]) out.alpha[k][c] = PixelAlpha<kFloat>(px);
        }
      // The weights of both lines sum to 0, so a grey block lands on the offsets. The sums cover
      // four pixels; the division by 4 below makes them means.
      const float ct = (6610 * sumL - 13613 * sumM + 7003 * sumS) / 4096;
      const float cp = (17933 * sumL - 17390 * sumM - 543 * sumS) / 4096;
      out.cr[x / 2] = ClampByte((ct * a.scaleT / 4 + a.offsetT) * 255 + 0.5f);
      out.cb[x / 2] = ClampByte((cp * a.scaleP / 4 + a.offsetP) * 255 + 0.5f);
    }
    ExtendRows(a, rows[0], rows[1]);
  }
}

void Run(const KivoCompConvertArgs& a, JobFunction job, KivoCompRowsKernel rows) {
  Pass p{};
  p.args = &a;
  p.top = static_cast<const uint8_t*>(a.pixels);
  p.pitch = a.pitchBytes;
  if (a.bottomUp) {
    // Starts at the last row in memory and walks back: with 4 rows and a pitch of 100, picture row
    // 0 is at byte 300 and row 3 at byte 0.
    p.top += a.pitchBytes * (int64_t{a.height} - 1);
    p.pitch = -a.pitchBytes;
  }
  p.rows = rows;
  // The pass lives in this stack frame, so the participants must be done with it when this call
  // returns.
  JobsRunAll(job, &p);
}

KivoCompRowsKernel RowsKernel(bool full, bool redFirst) { return KivoCompConvertKernels().rows[full][redFirst]; }

}  // namespace

void KivoCompConvertLimited(const KivoCompConvertArgs& a) { Run(a, EightBitJob, RowsKernel(false, a.redFirst)); }
void KivoCompConvertFull(const KivoCompConvertArgs& a) { Run(a, EightBitJob, RowsKernel(true, a.redFirst)); }
// Float pixels become bytes first, so they share the 8-bit row kernels.
void KivoCompConvertFloat(const KivoCompConvertArgs& a) { Run(a, FloatJob, RowsKernel(true, a.redFirst)); }
void KivoCompConvertFloatLimited(const KivoCompConvertArgs& a) { Run(a, FloatJob, RowsKernel(false, a.redFirst)); }
// The HDR jobs compute each pixel themselves and never call a row kernel.
void KivoCompConvertHdr(const KivoCompConvertArgs& a) { Run(a, HdrJob<false>, nullptr); }
void KivoCompConvertFloatHdr(const KivoCompConvertArgs& a) { Run(a, HdrJob<true>, nullptr); }

const float* KivoPqTable() {
  // A function-local static is built once even when several participants ask for it at the same
  // moment.
  static const struct Table {
    float v[1090];
    Table() {
      v[0] = 0;
      for (uint32_t i = 1; i <= 1088; ++i) {
        // Keeping 5 mantissa bits gives 32 entries per power of two: 34 octaves from 2^-34 make
        // 1088 steps, and i = 1088 is exactly 1.0.
        const uint32_t bits = (i + 2976) << 18;
        float x;
        std::memcpy(&x, &bits, 4);
        v[i] = float(KivoCompPqCode(x));
      }
      // Read as the upper neighbour when x is 1, where the fraction is 0; without it the lookup
      // would run past the table.
      v[1089] = 1;
    }
  } table;
  return table.v;
}

float KivoPqLookup(float x) {
  // At the low end the index and fraction are both 0, so zero and negative input give code 0.
  x = x > 1 ? 1 : x >= 0x1p-34f ? x : 0x1p-34f;  // NaN takes the low end
  uint32_t bits;
  std::memcpy(&bits, &x, 4);
  const float* t = KivoPqTable();
  // For x = 0.5 the shifted bits are 4032, so i is 1056 with fraction 0; the 18 bits below the
  // index become the fraction.
  const uint32_t i = (bits >> 18) - 2976;
  const float fraction = float(bits & 0x3FFFF) * 0x1p-18f;
  return t[i] + (t[i + 1] - t[i]) * fraction;
}
