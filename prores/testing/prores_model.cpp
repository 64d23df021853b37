/*
 * Recomputes, mostly in double, what a decode should give, starting from the coefficients and
 * alpha the test writer kept instead of from the coded bytes. ProResModelDecode picks the pictures
 * to read, scales the quantiser matrices for each slice, inverts the blocks and spreads them over
 * full planes. The RGB and packed mappings then take those centred samples on to output values,
 * while the alpha functions look codes up straight in the slices. Decode and point alpha share one
 * shift table and one choice of field, so a change to either moves both together.
 */
#include "prores/testing/prores_model.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Entry i is the raster position, row * 8 + column, of the i-th coefficient in coded order: entry
// 2 is 8, row 1 of column 0.
const int8_t kProgressiveScan[64] = {0,  1,  8,  9,  2,  3,  10, 11, 16, 17, 24, 25, 18, 19, 26, 27,
                                     4,  5,  12, 20, 13, 6,  7,  14, 21, 28, 29, 22, 15, 23, 30, 31,
                                     32, 33, 40, 48, 41, 34, 35, 42, 49, 56, 57, 50, 43, 36, 37, 44,
                                     51, 58, 59, 52, 45, 38, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
const int8_t kInterlacedScan[64] = {0,  8,  1,  9,  16, 24, 17, 25, 2,  10, 3,  11, 18, 26, 19, 27,
                                    32, 40, 33, 34, 41, 48, 56, 49, 42, 35, 43, 50, 57, 58, 51, 59,
                                    4,  12, 5,  6,  13, 20, 28, 21, 14, 7,  15, 22, 29, 36, 44, 37,
                                    30, 23, 31, 38, 45, 52, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

// weights[size][k][n]: the weight of frequency k on sample n of a size-point inverse DCT.
struct Weights {
  double w[9][8][8] = {};
  Weights() {
    for (int size : {1, 2, 4, 8})
      for (int k = 0; k < size; ++k)
        for (int n = 0; n < size; ++n)
          w[size][k][n] = k == 0 ? 1.0 : std::sqrt(2.0) * std::cos((2 * n + 1) * k * M_PI / (2.0 * size));
  }
};
// Filled during static initialisation, so static initialisers in other source files must not
// depend on it.
const Weights kWeights;

// Samples of one block's kept corner (columns x rows), raster order.
void InverseBlock(const int16_t* coefficients, const int16_t* quant, const int8_t* scan, int32_t limit, int32_t columns,
                  int32_t rows, int32_t precision, double* out) {
  int16_t kept[64] = {};
  for (int i = 0; i < limit; ++i) kept[scan[i]] = coefficients[scan[i]];
  const bool wide = columns * rows <= 2;  // the double-precision kernels dequantise in 32 bits
  double d[64] = {};
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      const int16_t k = kept[r * 8 + c], q = quant[r * 8 + c];
      // The narrow path keeps the low 16 bits of the product, as 16-bit arithmetic does, and then
      // halves: 300 * 200 = 60000 wraps to -5536 and gives -2768, where the wide path gives 30000.
      // The unsigned casts keep the multiplication free of signed overflow.
      d[r * 8 + c] = wide ? double((int32_t(k) * q) >> 1) : double(int16_t(uint16_t(uint32_t(uint16_t(k)) * uint16_t(q))) >> 1);
    }
  const double scale = std::ldexp(1.0, precision - 14);
  // Each output is the mean of four samples of the 8-point transform, not a 2-point transform.
  // That makes the weight of the first frequency k / 16, about 0.906, where the 2-point table has
  // 1.
  if (columns * rows == 2) {
    const double pi = M_PI;
    const double k = 8 * std::cos(pi / 4) * (std::cos(pi / 16) + std::cos(3 * pi / 16) + std::cos(5 * pi / 16) + std::cos(7 * pi / 16));
    const double d1 = columns == 2 ? d[1] : d[8];
    out[0] = (16 * d[0] + k * d1) * scale / 16;
    out[1] = (16 * d[0] - k * d1) * scale / 16;
    return;
  }
  double partial[8][8];  // [u][m]: rows inverted first
  for (int u = 0; u < rows; ++u)
    for (int m = 0; m < columns; ++m) {
      double sum = 0;
      for (int v = 0; v < columns; ++v) sum += d[u * 8 + v] * kWeights.w[columns][v][m];
      partial[u][m] = sum;
    }
  for (int n = 0; n < rows; ++n)
    for (int m = 0; m < columns; ++m) {
      double sum = 0;
      for (int u = 0; u < rows; ++u) sum += partial[u][m] * kWeights.w[rows][u][n];
      out[n * columns + m] = sum * scale;
    }
}

}  // namespace

// Luma blocks come first, then Cb and Cr blocks in turn. For 4:2:2 and two macroblocks there are 8
// luma blocks, so Cr block 1 is at 8 + 2 * 1 + 1 = 11.
std::vector<int16_t> ProResModelComponent(const ProResTestSlice& slice, int32_t chromaFormat, int32_t component) {
  const int32_t lumaBlocks = 4 * slice.mbCount, chromaBlocks = (chromaFormat == 3 ? 4 : 2) * slice.mbCount;
  std::vector<int16_t> out;
  if (component == 0) return std::vector<int16_t>(slice.coefficients.begin(), slice.coefficients.begin() + lumaBlocks * 64);
  for (int32_t b = 0; b < chromaBlocks; ++b) {
    const int16_t* block = slice.coefficients.data() + (lumaBlocks + 2 * b + (component - 1)) * 64;
    out.insert(out.end(), block, block + 64);
  }
  return out;
}

namespace {

// Horizontal and vertical shifts, indexed by internal scale. The vertical one counts frame rows:
// when one field is decoded, leaving out the other already supplies one halving, so users take 1
// off.
constexpr int8_t kShifts[12][2] = {{0, 0}, {0, 0}, {0, 1}, {0, 1}, {0, 1}, {0, 1},
                                   {1, 1}, {1, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 3}};

// The one picture a decode of an interlaced frame at a scale other than 1 reads.
const ProResTestPicture* OneField(const ProResTestFrame& frame, int32_t internalScale) {
  for (const ProResTestPicture& p : frame.pictures)
    if ((internalScale == 3 && !p.bottomField) || (internalScale == 4 && p.bottomField)) return &p;
  return &frame.pictures[0];
}

}  // namespace

ProResModelImage ProResModelDecode(const ProResTestFrame& frame, int32_t internalScale, int32_t precision) {
  const ProResTestOptions& o = frame.options;
  const bool interlaced = o.interlaceMode != 0;
  const int32_t h = kShifts[internalScale][0], vFrame = kShifts[internalScale][1];
  const int32_t v = vFrame - (interlaced && internalScale != 1 ? 1 : 0);
  // The first `limit` scan entries are exactly the kept corner, which is why the two scans suit
  // different shapes: 32 progressive entries fill 8 columns x 4 rows, 32 interlaced ones 4 columns
  // x 8 rows. Scale 7 keeps a quarter of them, so a progressive 4 x 4 block is rebuilt from its 2
  // x 2 lowest frequencies.
  const int32_t columns = 8 >> h, rows = 8 >> v, limit = (64 >> (h + v)) / (internalScale == 7 ? 4 : 1);
  const int8_t* scan = interlaced ? kInterlacedScan : kProgressiveScan;

  ProResModelImage image;
  const int32_t mbColumns = (frame.width + 15) / 16;
  image.width = (mbColumns * 16) >> h;
  image.height = frame.height >> vFrame;
  const size_t pixels = size_t(image.width) * size_t(image.height);
  image.y.assign(pixels, 0);
  image.cb.assign(pixels, 0);
  image.cr.assign(pixels, 0);
  image.written.assign(pixels, 0);

  // Which pictures are decoded, and where their rows go.
  struct Placement {
    const ProResTestPicture* picture;
    int32_t firstRow, rowStep, destRows;
  };
  std::vector<Placement> placements;
  const ProResTestPicture* top = nullptr;
  const ProResTestPicture* bottom = nullptr;
  // Fields may be coded in either order, so they are sorted by their flag. An interlaced frame at
  // scale 1 must have both, as both pointers are read below.
  for (const ProResTestPicture& p : frame.pictures) (p.bottomField ? bottom : top) = &p;
  if (!interlaced) {
    placements.push_back({&frame.pictures[0], 0, 1, image.height});
  } else if (internalScale == 1) {
    placements.push_back({top, 0, 2, (image.height + 1) / 2});
    placements.push_back({bottom, 1, 2, image.height / 2});
  } else {
    placements.push_back({OneField(frame, internalScale), 0, 1, image.height});
  }

  const int32_t chromaPerMb = o.chromaFormat == 3 ? 4 : 2;
  for (const Placement& place : placements) {
    const ProResTestPicture& picture = *place.picture;
    const int32_t pictureRows = picture.height >> v;
    for (const ProResTestSlice& slice : picture.slices) {
      int16_t lumaQ[64], chromaQ[64];
      const int32_t qscale = ProResTestQscale(slice.quantIndex);
      for (int i = 0; i < 64; ++i) {
        lumaQ[i] = int16_t(uint16_t(qscale * frame.lumaMatrix[i]));
        chromaQ[i] = int16_t(uint16_t(qscale * frame.chromaMatrix[i]));
      }
      const int16_t* coefficients = slice.coefficients.data();
      const int16_t* chroma = coefficients + 4 * slice.mbCount * 64;
      for (int32_t m = 0; m < slice.mbCount; ++m) {
        double luma[4][64], cb[4][64], cr[4][64];
        for (int b = 0; b < 4; ++b) InverseBlock(coefficients + (4 * m + b) * 64, lumaQ, scan, limit, columns, rows, precision, luma[b]);
        for (int b = 0; b < chromaPerMb; ++b) {
          InverseBlock(chroma + (2 * (chromaPerMb * m + b)) * 64, chromaQ, scan, limit, columns, rows, precision, cb[b]);
          InverseBlock(chroma + (2 * (chromaPerMb * m + b) + 1) * 64, chromaQ, scan, limit, columns, rows, precision, cr[b]);
        }
        const int32_t x0 = ((slice.mbX + m) * 16) >> h;
        for (int32_t y = 0; y < (16 >> v); ++y) {
          const int32_t pictureRow = ((slice.mbY * 16) >> v) + y;
          if (pictureRow >= pictureRows || pictureRow >= place.destRows) continue;
          const int32_t row = place.firstRow + place.rowStep * pictureRow;
          const int bottomHalf = y >= rows, by = y % rows;
          for (int32_t x = 0; x < (16 >> h); ++x) {
            const int right = x >= columns, bx = x % columns;
            const size_t at = size_t(row) * size_t(image.width) + size_t(x0 + x);
            image.y[at] = luma[2 * bottomHalf + right][by * columns + bx];
            // Chroma blocks: 4:4:4 in the order top-left, bottom-left, top-right, bottom-right; 4:2:2
            // upper and lower halves at half width.
            const int block = o.chromaFormat == 3 ? 2 * right + bottomHalf : bottomHalf;
            const int cx = o.chromaFormat == 3 ? bx : x / 2;
            image.cb[at] = cb[block][by * columns + cx];
            image.cr[at] = cr[block][by * columns + cx];
            image.written[at] = 1;
          }
        }
      }
    }
  }
  return image;
}

void ProResModelRgb(double y, double cb, double cr, int32_t n, int32_t matrixCode, double rgb[3]) {
  const double kr = matrixCode == 1 ? 0.2126 : matrixCode == 9 ? 0.2627 : 0.299;
  const double kb = matrixCode == 1 ? 0.0722 : matrixCode == 9 ? 0.0593 : 0.114;
  const double kg = 1 - kr - kb;
  // In 13 bits black is 16 * 32 = 512, or -3584 once centred on 4096, and white lies 219 * 32 =
  // 7008 above it. So y = 3424 gives exactly n.
  const double luma = (y + 3584) * n / 219 / 32, c = double(n) / 224 / 32;
  rgb[0] = luma + cr * 2 * (1 - kr) * c;
  rgb[1] = luma - cr * 2 * kr * (1 - kr) / kg * c - cb * 2 * kb * (1 - kb) / kg * c;
  rgb[2] = luma + cb * 2 * (1 - kb) * c;
}

uint32_t ProResModelAlpha(uint32_t coded, int32_t alphaType, int32_t bits) {
  const double from = alphaType == 1 ? 255 : 65535, to = bits == 8 ? 255 : 65535;
  // 8-bit code 128 becomes 128 * 65535 / 255 = 32896 in 16 bits, and 32896 comes back as 128.
  return uint32_t(std::lround(coded * to / from));
}

void ProResModelBandRgb(const ProResModelImage& image, int32_t x, int32_t row, int32_t width, int32_t n,
                        int32_t matrixCode, double rgb[3]) {
  auto at = [&](const std::vector<double>& plane, int32_t column) {
    return std::clamp(image.At(plane, column, row), -4096.0, 4095.0);
  };
  // Planes repeat chroma across a pair, so column 2 * pair reads it. At width 76, pixel 75 is in
  // the last pair, 37, and `next` stops there, leaving its chroma unchanged.
  const int32_t pair = x / 2, next = std::min(pair + 1, (width + 1) / 2 - 1);
  double cb = at(image.cb, 2 * pair), cr = at(image.cr, 2 * pair);
  if (x % 2) {
    cb = (cb + at(image.cb, 2 * next)) / 2;
    cr = (cr + at(image.cr, 2 * next)) / 2;
  }
  ProResModelRgb(at(image.y, x), cb, cr, n, matrixCode, rgb);
}

// `s` must be at the format's own precision, and clamping comes before the mapping: w216 turns
// -600 into -508 and then 64 * 4 = 256. A name not tested here gets the r4fl mapping.
double ProResModelPacked(const char* format, bool luma, double s) {
  const std::string f = format;
  if (f == "v216" || f == "y416") return 8 * (std::clamp(s, -4096.0, 4095.0) + 4096);
  if (f == "w216") return 64 * (std::clamp(s, -508.0, 507.0) + 512);
  if (f == "2vuy" || f == "v408") return std::clamp(s + 128, 1.0, 254.0);
  if (f == "r408" && luma) return std::clamp(s + 112, 0.0, 239.0);
  if (f == "r408" || f == "y408") return std::clamp(s + 128, 0.0, 255.0);
  return (std::clamp(s, -4096.0, 4064.0) + (luma ? 3584 : 4096)) / 8160;  // r4fl
}

uint32_t ProResModelPointAlpha(const ProResTestFrame& frame, int32_t internalScale, int32_t x, int32_t row) {
  const bool interlaced = frame.options.interlaceMode != 0;
  const int32_t h = kShifts[internalScale][0];
  const int32_t v = kShifts[internalScale][1] - (interlaced && internalScale != 1 ? 1 : 0);
  const int32_t column = x << h, pictureRow = row << v;
  for (const ProResTestPicture& p : frame.pictures) {
    // With both fields, the row's parity picks the picture and half the row number is its line;
    // otherwise the single picture ProResModelDecode would read is matched by address.
    if (interlaced && internalScale == 1 ? (pictureRow % 2 == 1) != p.bottomField : &p != OneField(frame, internalScale))
      continue;
    const int32_t at = interlaced && internalScale == 1 ? pictureRow / 2 : pictureRow;
    for (const ProResTestSlice& s : p.slices) {
      const int32_t sx = column - s.mbX * 16, sy = at - s.mbY * 16;
      if (sx >= 0 && sx < 16 * s.mbCount && sy >= 0 && sy < 16) return s.alpha[size_t(sy) * size_t(16 * s.mbCount) + size_t(sx)];
    }
  }
  return 0;
}

uint32_t ProResModelWriterAlpha(const ProResTestFrame& frame, int32_t x, int32_t row, bool oneField) {
  for (const ProResTestPicture& p : frame.pictures) {
    int32_t pictureRow = row;
    if (frame.options.interlaceMode != 0 && !oneField) {
      if ((row % 2 == 1) != p.bottomField) continue;
      pictureRow = row / 2;
    }
    for (const ProResTestSlice& s : p.slices) {
      const int32_t sx = x - s.mbX * 16, sy = pictureRow - s.mbY * 16;
      if (sx >= 0 && sx < 16 * s.mbCount && sy >= 0 && sy < 16) return s.alpha[size_t(sy) * size_t(16 * s.mbCount) + size_t(sx)];
    }
    if (oneField) break;
  }
  return 0;
}
