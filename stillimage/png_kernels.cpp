// Scalar row kernels of the PNG reader and writer, and the choice of the table for this processor.
#include <cstdlib>

#include "stillimage/png_internal.h"

namespace {

// Returns whichever neighbour is closest to a + b - c, with ties going to a, then b. For a = 50, b
// = 60, c = 52, p is 58 and the distances are 8, 2 and 6, so b wins. The tie order must stay the
// same for filtering and unfiltering, or rows no longer round-trip.
inline uint8_t Paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Runs left to right in place, so row[i - bpp] is already restored when it is added. The first
// pixel has no left neighbour and stays as stored. Sums wrap modulo 256.
void UnfilterSub(uint8_t* row, const uint8_t*, size_t bytes, size_t bpp) {
  for (size_t i = bpp; i < bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
}

void UnfilterUp(uint8_t* row, const uint8_t* prev, size_t bytes, size_t) {
  for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
}

void UnfilterAverage(uint8_t* row, const uint8_t* prev, size_t bytes, size_t bpp) {
  size_t i = 0;
  for (; i < bpp && i < bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i] / 2);
  // The sum is taken in int, so 255 + 255 averages to 255 instead of wrapping before the division.
  for (; i < bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + (row[i - bpp] + prev[i]) / 2);
}

void UnfilterPaeth(uint8_t* row, const uint8_t* prev, size_t bytes, size_t bpp) {
  size_t i = 0;
  // In the first pixel a and c are 0, and Paeth(0, b, 0) is b, so adding prev[i] is enough.
  for (; i < bpp && i < bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
  for (; i < bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + Paeth(row[i - bpp], prev[i], prev[i - bpp]));
}

// Forward filters: a, b, c are the raw left, above and upper-left bytes (0 outside the row).
template <typename Predict>
void FilterWith(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t bytes, size_t bpp, Predict predict) {
  for (size_t i = 0; i < bytes; ++i) {
    // Neighbours come from row, not out, so out must not overlap row: a filtered byte would
    // otherwise be used as a predictor.
    int a = i >= bpp ? row[i - bpp] : 0, c = i >= bpp ? prev[i - bpp] : 0;
    out[i] = static_cast<uint8_t>(row[i] - predict(a, prev[i], c));
  }
}

void FilterNone(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t bytes, size_t bpp) {
  FilterWith(out, row, prev, bytes, bpp, [](int, int, int) { return 0; });
}
void FilterSub(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t bytes, size_t bpp) {
  FilterWith(out, row, prev, bytes, bpp, [](int a, int, int) { return a; });
}
void FilterUp(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t bytes, size_t bpp) {
  FilterWith(out, row, prev, bytes, bpp, [](int, int b, int) { return b; });
}
void FilterAverage(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t bytes, size_t bpp) {
  FilterWith(out, row, prev, bytes, bpp, [](int a, int b, int) { return (a + b) / 2; });
}
void FilterPaeth(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t bytes, size_t bpp) {
  FilterWith(out, row, prev, bytes, bpp, [](int a, int b, int c) { return Paeth(a, b, c); });
}

uint64_t Cost(const uint8_t* filtered, size_t bytes) {
  uint64_t sum = 0;
  // Treats the byte as a signed distance from zero: 255 counts 1 and 128 counts 128.
  for (size_t i = 0; i < bytes; ++i) sum += filtered[i] < 128 ? filtered[i] : 256 - filtered[i];
  return sum;
}

void SwapRedBlue(uint8_t* out, const uint8_t* in, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, in += 4, out += 4) {
    // All four bytes are loaded before any is stored, so out may equal in.
    uint8_t r = in[0], g = in[1], b = in[2], a = in[3];
    out[0] = b, out[1] = g, out[2] = r, out[3] = a;
  }
}

void RgbToBgra(uint8_t* out, const uint8_t* in, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, in += 3, out += 4) out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = 255;
}

void BgraToRgb(uint8_t* out, const uint8_t* in, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, in += 4, out += 3) out[0] = in[2], out[1] = in[1], out[2] = in[0];
}

}  // namespace

// Slot 0 of unfilter is null, so callers must handle type 0 themselves, as ImgPngLoadFrom does.
void ImgPngKernelsScalar(ImgPngKernels* k) {
  *k = {{nullptr, UnfilterSub, UnfilterUp, UnfilterAverage, UnfilterPaeth},
        {FilterNone, FilterSub, FilterUp, FilterAverage, FilterPaeth},
        Cost,
        SwapRedBlue,
        RgbToBgra,
        BgraToRgb};
}

const ImgPngKernels& ImgPngKernelsForCpu() {
  // A local static is initialised once even with concurrent first calls. The scalar table goes in
  // first, so entries that ImgPngKernelsSsse3 leaves alone stay valid.
  static const ImgPngKernels table = [] {
    ImgPngKernels k;
    ImgPngKernelsScalar(&k);
    if (__builtin_cpu_supports("ssse3")) ImgPngKernelsSsse3(&k);
    return k;
  }();
  return table;
}
