/*
 * Makes random first-generation frames as bit streams together with the pictures a decoder should
 * get from them, computed by a separate model of the reconstruction. A random plan of blocks goes
 * through one walk that settles what happens at each position, and both the stream writer and the
 * pixel model follow that list of visits, so they agree on which values are present and which
 * blocks are left undrawn. The writer sorts the values into bundles, cuts these into chunks, and
 * goes through the rows twice: once to count tree symbols, once to write bits. The file maker
 * chains frames, handing each the expected pictures of the two frames before it, so frames have to
 * be made in order. Errors come back as text, and an empty string means success.
 */
#include "kivo/encode/testing/kivo1_test_frames.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "kivo/decode/kivo1_bit_reader.h"
#include "kivo/decode/kivo1_coefficients.h"
#include "kivo/encode/kivo1_code_tables.h"
#include "kivo/encode/kivo1_coefficient_writer.h"
#include "kivo/encode/kivo_file_layout.h"
#include "kivo/runtime/kivo_revision.h"

namespace {

// ---- Geometry and bundles ------------------------------------------------------------------------

uint32_t RoundUp(uint32_t v, uint32_t to) { return (v + to - 1) / to * to; }
// Number of bits needed to hold v, so 5 gives 3 and 8 gives 4. Zero is handled apart because
// __builtin_clz has no defined result for it.
uint32_t BitLength(uint32_t v) { return v ? 32 - uint32_t(__builtin_clz(v)) : 0; }

// The pitch may exceed the width; the bytes between them are filled too, since references are
// tested by linear offset and may read them.
Kivo1ModelPlane Blank(uint32_t width, uint32_t height, uint32_t pitch, uint8_t fill) {
  Kivo1ModelPlane p;
  p.width = width, p.height = height, p.pitch = pitch;
  p.bytes.assign(size_t(pitch) * height, fill);
  return p;
}

// The order is part of the stream: Rows refills drained bundles in this order at the start of each
// block row. EmitEnd also relies on the two type bundles coming first, and Chunks on the x offsets
// coming just before the y offsets.
enum Bundle : uint32_t { kTypes, kSubTypes, kColours, kPatterns, kXOffsets, kYOffsets, kIntraDc, kInterDc, kRuns, kBundles };

// The count field's width in bits, and the largest count taken as a real refill. The limit can be
// larger than the field can express, so users of it also compare with the field's own maximum.
struct Shape {
  uint32_t countWidth, limit;
};

// Count width and largest count of a bundle's refills for a plane `width` pixels wide.
Shape ShapeOf(uint32_t bundle, uint32_t width) {
  // x is the number of values one block row can need at most. For a plane 64 pixels wide, b is 8,
  // so there are 8 types, 4 sub-types, 512 colours, 64 pattern rows and 384 runs.
  const uint32_t b = width / 8;
  const uint32_t x = bundle == kSubTypes ? width / 16
                     : bundle == kColours ? 64 * b
                     : bundle == kPatterns ? 8 * b
                     : bundle == kRuns     ? 48 * b
                                           : b;
  // With 8 values a row this gives 535 rounded down to a multiple of 16, so 528, and a count width
  // of BitLength(519) = 10. For 512 colours it gives 1024, one more than the 10-bit count can say.
  uint32_t limit = (x + 527) & ~15u;
  // The DC limit is worked out for two units a value and then halved: with x = 8, 16 + 1039 = 1055
  // rounds down to 1040, which gives 520 values.
  if (bundle == kIntraDc || bundle == kInterDc) limit = ((2 * x + 1039) & ~15u) / 2;
  return {BitLength(x + 511), limit};
}

// Trees in the order of their headers: block types, sub-types, 16 colour contexts, colour low nibble,
// patterns, x offsets, y offsets, runs.
enum Tree : uint32_t { kTreeTypes, kTreeSubTypes, kTreeHigh, kTreeLow = kTreeHigh + 16, kTreePatterns, kTreeX, kTreeY, kTreeRuns, kTrees };

// ---- The walk over a plane's blocks, shared by writer and model ------------------------------------

enum Action : uint8_t {
  kDraw,          // an 8x8 block of its type's kind (types 10 and 11: left as it was)
  kScaledDraw,    // the sub-kind drawn at double size
  kScaledNone,    // sub-type taken, not a drawing one: nothing drawn, 16 pixels on
  kScaledLastRow, // sub-type taken, fewer than 16 rows left: left as it was, 8 pixels on
  kScaledOdd,     // odd block row: nothing taken, 16 pixels on
  kScaledNarrow,  // fewer than 16 pixels left in the row: left as it was, 8 pixels on
};

// One step of the walk, in pixels. It points into the plan's block array, so the plan must outlive
// the visits and its blocks must not be moved meanwhile.
struct Visit {
  uint32_t x, y;
  const Kivo1TestBlock* block;
  Action action;
  uint8_t kind;   // the kind drawn: the type, or the sub-type of a scaled block
  bool rejected;  // motion, residue, inter: the reference lies outside the previous plane
};

// A scaled block with one of these sub-types is drawn. With another sub-type up to 11, the
// sub-type value is still taken from its bundle, but no data for the block follows.
bool DrawingSubType(uint8_t s) { return s == 3 || s == 5 || s == 6 || s == 8 || s == 9; }

// Checks the plan and lists, row by row, what happens at each block position the decoder stops at.
// The list has an entry for each block row even when typesEndRow cuts the plane short; rows from
// there on stay empty and so keep their old pixels. Blocks that a 16-pixel step passes over are
// never looked at, so their contents in the plan have no effect.
std::string Walk(const Kivo1TestPlanePlan& p, const Kivo1ModelPlane& ref, std::vector<std::vector<Visit>>* rows) {
  const uint32_t bw = p.width / 8, bh = p.height / 8;
  if (!bw || !bh || p.width % 8 || p.height % 8 || p.blocks.size() != size_t(bw) * bh) return "plane size and blocks differ";
  if (ref.width != p.width || ref.height != p.height) return "reference plane of another size";
  rows->assign(bh, {});
  // Linear offset of the last 8x8 block that fits the reference. Testing one offset, not x and y
  // apart, lets a vector run over the left or right edge into a neighbouring line. With pitch 64,
  // the block at x 0, y 8 and dx -1 gives 511 and is accepted, while the same vector at y 0 gives
  // -1 and is rejected.
  const int64_t last = int64_t(p.height - 8) * ref.pitch + p.width - 8;
  for (uint32_t by = 0; by < bh && by < p.typesEndRow; ++by) {
    const uint32_t y = by * 8;
    for (uint32_t x = 0; x < p.width;) {
      const Kivo1TestBlock& b = p.blocks[size_t(by) * bw + x / 8];
      if (b.type > 11) return "block type above 11";
      Visit v{x, y, &b, kDraw, b.type, false};
      uint32_t step = 8;
      if (b.type == kKivo1TestScaled) {
        // The width test comes before the odd-row test, so in the last column of a plane with an
        // odd number of blocks the step is 8 in odd rows as well.
        if (p.width - x < 16) {
          v.action = kScaledNarrow;
        } else if (by % 2) {
          // The lower half of a scaled block drawn from the row above. The plan has to put a
          // scaled block here as well if that half is to survive; a block of another type in this
          // row is simply drawn over it.
          v.action = kScaledOdd, step = 16;
        } else {
          // Tested only here because the other scaled cases take no sub-type, so whatever the plan
          // holds there does not matter.
          if (b.subType > 11) return "sub-type above 11";
          v.kind = b.subType;
          // The sub-type is judged before the rows left, so one that does not draw moves on 16
          // pixels even in the last row. In a plane 24 high, a drawing sub-type at y 16 has only 8
          // rows left: nothing is drawn and the step is 8, so the next block is visited in its own
          // right.
          v.action = !DrawingSubType(b.subType) ? kScaledNone : p.height - y < 16 ? kScaledLastRow : kScaledDraw;
          step = v.action == kScaledLastRow ? 8 : 16;
        }
      } else if (b.type == kKivo1TestMotion || b.type == kKivo1TestResidue || b.type == kKivo1TestInter) {
        if (b.dx < -15 || b.dx > 15 || b.dy < -15 || b.dy > 15) return "offset beyond 15";
        const int64_t at = (int64_t(y) + b.dy) * ref.pitch + int64_t(x) + b.dx;
        // A rejected reference does not end the plane. The block's two offsets are still written,
        // but an inter block then has no DC, and neither inter nor residue blocks have bits of
        // their own.
        v.rejected = at < 0 || at > last;
      }
      (*rows)[by].push_back(v);
      x += step;
    }
  }
  return "";
}

// The colours a run block takes, or -1 when its runs do not fit the syntax.
int RunColours(const Kivo1TestBlock& b, bool* overlong, bool* last) {
  // left counts the scan positions still open. A run is either one colour repeated, costing one
  // colour, or a colour for each position, costing as many as the run is long.
  int left = 64, colours = 0;
  size_t taken = 0;
  *overlong = *last = false;
  for (size_t i = 0; i < b.runs.size(); ++i) {
    // No run may start with one position left or none, because a single last position takes its
    // colour without a run value.
    if (left <= 1 || b.runs[i] < 1 || b.runs[i] > 16) return -1;
    if (b.runs[i] > left) {
      // A run longer than what is left ends the block, so it must be the final one, and it has no
      // entry in oneColour. Runs 16, 16, 16, 10, 8 are valid: 6 positions are left, the 8 ends the
      // block, and there are four flags.
      if (i + 1 != b.runs.size()) return -1;
      *overlong = true;
      break;
    }
    if (taken >= b.oneColour.size()) return -1;
    colours += b.oneColour[taken++] ? 1 : b.runs[i];
    left -= b.runs[i];
  }
  // Leftover flags would be written by BlockBits and shift everything behind them in the stream.
  if (taken != b.oneColour.size()) return -1;
  // Runs of 16, 16, 16 and 15 cover 63 positions, and the last one then needs one extra colour.
  if (left == 1) colours += 1, *last = true;
  if (left > 1 && !*overlong) return -1;
  return colours;
}

// ---- Model of the reconstruction -----------------------------------------------------------------

const uint8_t kRunScans[16][64] = {
    {0, 8, 16, 24, 32, 40, 48, 56, 57, 49, 41, 33, 25, 17, 9, 1, 2, 10, 18, 26, 34, 42, 50, 58, 59, 51, 43, 35, 27, 19, 11, 3,
     4, 12, 20, 28, 36, 44, 52, 60, 61, 53, 45, 37, 29, 21, 13, 5, 6, 14, 22, 30, 38, 46, 54, 62, 63, 55, 47, 39, 31, 23, 15, 7},
    {59, 58, 57, 56, 48, 49, 50, 51, 43, 42, 41, 40, 32, 33, 34, 35, 27, 26, 25, 24, 16, 17, 18, 19, 11, 10, 9, 8, 0, 1, 2, 3,
     4, 5, 6, 7, 15, 14, 13, 12, 20, 21, 22, 23, 31, 30, 29, 28, 36, 37, 38, 39, 47, 46, 45, 44, 52, 53, 54, 55, 63, 62, 61, 60},
    {25, 17, 18, 26, 27, 19, 11, 3, 2, 10, 9, 1, 0, 8, 16, 24, 32, 40, 48, 56, 57, 49, 41, 42, 50, 58, 59, 51, 43, 35, 34, 33,
     29, 21, 22, 30, 31, 23, 15, 7, 6, 14, 13, 5, 4, 12, 20, 28, 36, 44, 52, 60, 61, 53, 45, 46, 54, 62, 63, 55, 47, 39, 38, 37},
    {3, 11, 2, 10, 1, 9, 0, 8, 16, 24, 17, 25, 18, 26, 19, 27, 35, 43, 34, 42, 33, 41, 32, 40, 48, 56, 49, 57, 50, 58, 51, 59,
     60, 52, 61, 53, 62, 54, 63, 55, 47, 39, 46, 38, 45, 37, 44, 36, 28, 20, 29, 21, 30, 22, 31, 23, 15, 7, 14, 6, 13, 5, 12, 4},
    {24, 25, 16, 17, 8, 9, 0, 1, 2, 3, 10, 11, 18, 19, 26, 27, 28, 29, 20, 21, 12, 13, 4, 5, 6, 7, 14, 15, 22, 23, 30, 31,
     39, 38, 47, 46, 55, 54, 63, 62, 61, 60, 53, 52, 45, 44, 37, 36, 35, 34, 43, 42, 51, 50, 59, 58, 57, 56, 49, 48, 41, 40, 33, 32},
    {0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27, 32, 33, 34, 35, 40, 41, 42, 43, 48, 49, 50, 51, 56, 57, 58, 59,
     4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31, 36, 37, 38, 39, 44, 45, 46, 47, 52, 53, 54, 55, 60, 61, 62, 63},
    {6, 7, 15, 14, 13, 5, 12, 4, 3, 11, 2, 10, 9, 1, 0, 8, 16, 24, 17, 25, 18, 26, 19, 27, 20, 28, 21, 29, 22, 30, 23, 31,
     39, 47, 38, 46, 37, 45, 36, 44, 35, 43, 34, 42, 33, 41, 32, 40, 49, 48, 56, 57, 58, 50, 59, 51, 60, 52, 61, 53, 54, 55, 63, 62},
    {0, 1, 2, 3, 4, 5, 6, 7, 15, 14, 13, 12, 11, 10, 9, 8, 16, 17, 18, 19, 20, 21, 22, 23, 31, 30, 29, 28, 27, 26, 25, 24,
     32, 33, 34, 35, 36, 37, 38, 39, 47, 46, 45, 44, 43, 42, 41, 40, 48, 49, 50, 51, 52, 53, 54, 55, 63, 62, 61, 60, 59, 58, 57, 56},
    {0, 8, 9, 1, 2, 3, 11, 10, 18, 19, 27, 26, 25, 17, 16, 24, 32, 40, 41, 33, 34, 35, 43, 42, 50, 49, 48, 56, 57, 58, 59, 51,
     52, 60, 61, 62, 63, 55, 54, 53, 45, 44, 36, 37, 38, 46, 47, 39, 31, 23, 22, 30, 29, 28, 20, 21, 13, 12, 4, 5, 6, 14, 15, 7},
    {24, 25, 16, 17, 8, 9, 0, 1, 2, 3, 10, 11, 18, 19, 26, 27, 28, 29, 20, 21, 12, 13, 4, 5, 6, 7, 14, 15, 22, 23, 30, 31,
     38, 39, 46, 47, 54, 55, 62, 63, 60, 61, 52, 53, 44, 45, 36, 37, 34, 35, 42, 43, 50, 51, 58, 59, 56, 57, 48, 49, 40, 41, 32, 33},
    {0, 8, 1, 9, 2, 10, 3, 11, 19, 27, 18, 26, 17, 25, 16, 24, 32, 40, 33, 41, 34, 42, 35, 43, 51, 59, 50, 58, 49, 57, 48, 56,
     60, 52, 61, 53, 62, 54, 63, 55, 47, 39, 46, 38, 45, 37, 44, 36, 31, 23, 30, 22, 29, 21, 28, 20, 12, 4, 13, 5, 14, 6, 15, 7},
    {0, 8, 16, 24, 25, 26, 27, 19, 11, 3, 2, 1, 9, 17, 18, 10, 4, 12, 20, 28, 29, 30, 31, 23, 15, 7, 6, 5, 13, 21, 22, 14,
     36, 44, 52, 60, 61, 62, 63, 55, 47, 39, 38, 37, 45, 53, 54, 46, 32, 40, 48, 56, 57, 58, 59, 51, 43, 35, 34, 33, 41, 49, 50, 42},
    {0, 8, 9, 1, 2, 3, 11, 10, 19, 27, 26, 18, 17, 16, 24, 25, 33, 32, 40, 41, 42, 34, 35, 43, 51, 59, 58, 50, 49, 57, 56, 48,
     52, 60, 61, 53, 54, 62, 63, 55, 47, 39, 38, 46, 45, 44, 36, 37, 29, 28, 20, 21, 22, 30, 31, 23, 14, 15, 7, 6, 5, 13, 12, 4},
    {24, 16, 8, 0, 1, 2, 3, 11, 19, 27, 26, 25, 17, 10, 9, 18, 28, 20, 12, 4, 5, 6, 7, 15, 23, 31, 30, 29, 21, 14, 13, 22,
     60, 52, 44, 36, 37, 38, 39, 47, 55, 63, 62, 61, 53, 46, 45, 54, 56, 48, 40, 32, 33, 34, 35, 43, 51, 59, 58, 57, 49, 42, 41, 50},
    {0, 8, 9, 1, 2, 10, 18, 17, 16, 24, 25, 26, 27, 19, 11, 3, 7, 6, 14, 15, 23, 22, 21, 13, 5, 4, 12, 20, 28, 29, 30, 31,
     63, 62, 54, 55, 47, 46, 45, 53, 61, 60, 52, 44, 36, 37, 38, 39, 56, 48, 49, 57, 58, 50, 42, 41, 40, 32, 33, 34, 35, 43, 51, 59},
    {0, 1, 8, 9, 16, 17, 24, 25, 32, 33, 40, 41, 48, 49, 56, 57, 58, 59, 50, 51, 42, 43, 34, 35, 26, 27, 18, 19, 10, 11, 2, 3,
     4, 5, 12, 13, 20, 21, 28, 29, 36, 37, 44, 45, 52, 53, 60, 61, 62, 63, 54, 55, 46, 47, 38, 39, 30, 31, 22, 23, 14, 15, 6, 7},
};

// Dequantiser multipliers from their rule: a(u) a(v) M[u][v] s[level] in double precision, rounded
// through single precision, times 4096.
struct Dequantisers {
  // Fixed-point factors with 12 fraction bits in raster order, one set for each of the 16 levels.
  int32_t intra[16][64], inter[16][64];
  Dequantisers() {
    static const uint8_t kIntra[64] = {16, 16, 16, 19, 16, 19, 22, 22, 22, 22, 26, 24, 26, 22, 22, 27, 27, 27, 26, 26, 26, 29,
                                       29, 29, 27, 27, 27, 26, 34, 34, 34, 29, 29, 29, 27, 27, 37, 34, 34, 32, 32, 29, 29, 38,
                                       37, 35, 35, 34, 35, 40, 40, 40, 38, 38, 48, 48, 46, 46, 58, 56, 56, 69, 69, 83};
    static const uint8_t kInter[64] = {16, 17, 17, 18, 18, 18, 19, 19, 19, 19, 20, 20, 20, 20, 20, 21, 21, 21, 21, 21, 21, 22,
                                       22, 22, 22, 22, 22, 22, 23, 23, 23, 23, 23, 23, 23, 23, 24, 24, 24, 25, 24, 24, 24, 25,
                                       26, 26, 26, 26, 25, 27, 27, 27, 27, 27, 28, 28, 28, 28, 30, 30, 30, 31, 31, 33};
    static const double kScales[16] = {1, 4.0 / 3, 5.0 / 3, 2, 8.0 / 3, 7.0 / 2, 4, 5, 6, 8, 12, 17, 22, 28, 34, 44};
    // The scale factors of a fast inverse transform are folded into the multipliers, so
    // InverseButterfly can do with few multiplications. A change to one must be matched in the
    // other.
    double a[8];
    for (int u = 0; u < 8; ++u) a[u] = u ? std::sqrt(2.0) * std::cos(u * M_PI / 16) : 1;
    for (int l = 0; l < 16; ++l)
      for (int k = 0; k < 64; ++k) {
        const double pi = a[k / 8] * a[k % 8] * kIntra[k] * kScales[l], pe = a[k / 8] * a[k % 8] * kInter[k] * kScales[l];
        // The trip through float comes before the scaling and can change the last digits, so it
        // must stay if the factors are to match exactly. Entry 0 at level 0 is 16 * 4096 = 65536.
        intra[l][k] = int32_t(std::floor(4096.0 * double(float(pi)) + 0.5));
        inter[l][k] = int32_t(std::floor(4096.0 * double(float(pe)) + 0.5));
      }
  }
};

// Built once on the first call; the language makes that initialisation safe between threads.
const Dequantisers& Multipliers() {
  static const Dequantisers d;
  return d;
}

// 32-bit two's-complement arithmetic.
int32_t W(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
// Multiplies by k / 2048, so 2896 stands for about the square root of 2. The product is cut to 32
// bits before the shift, and the shift rounds down: K(-5352, 1) is -3, not -2. Both are part of
// the exact result.
int32_t K(int32_t k, int32_t n) { return W(int64_t(n) * k) >> 11; }

// One-dimensional inverse DCT of eight already scaled values. The a terms hold first sums and
// differences, the b terms the odd half, where b2 needs b0 and b1, b3 needs b2, and b4 needs b3.
// The outputs pair up around the middle, with b4 entering with the opposite sign, subtracted in
// out[3] and added in out[4]. With only s[0] set, all eight outputs equal it.
void InverseButterfly(const int32_t s[8], int32_t out[8]) {
  const int32_t a0 = W(int64_t(s[0]) + s[4]), a1 = W(int64_t(s[0]) - s[4]), a2 = W(int64_t(s[2]) + s[6]);
  const int32_t a3 = K(2896, W(int64_t(s[2]) - s[6])), a4 = W(int64_t(s[5]) + s[3]), a5 = W(int64_t(s[5]) - s[3]);
  const int32_t a6 = W(int64_t(s[1]) + s[7]), a7 = W(int64_t(s[1]) - s[7]);
  const int32_t b0 = W(int64_t(a4) + a6), b1 = K(3784, W(int64_t(a5) + a7));
  const int32_t b2 = W(int64_t(K(-5352, a5)) - b0 + b1), b3 = W(int64_t(K(2896, W(int64_t(a6) - a4))) - b2);
  const int32_t b4 = W(int64_t(K(2217, a7)) + b3 - b1);
  out[0] = W(int64_t(a0) + a2 + b0), out[1] = W(int64_t(a1) + a3 - a2 + b2), out[2] = W(int64_t(a1) - a3 + a2 + b3);
  out[3] = W(int64_t(a0) - a2 - b4), out[4] = W(int64_t(a0) - a2 + b4), out[5] = W(int64_t(a1) - a3 + a2 - b3);
  out[6] = W(int64_t(a1) + a3 - a2 - b2), out[7] = W(int64_t(a0) + a2 - b0);
}

// Dequantise and inverse-transform: the low 8 bits of every result, raster order.
void ModelIdct(const int16_t coefs[64], const int32_t multipliers[64], uint8_t out[64]) {
  // Columns are transformed first and rows second. The shifts inside K lose bits on the way, so
  // swapping the passes could change low bits of the result.
  int32_t mid[64];
  for (int v = 0; v < 8; ++v) {
    int32_t s[8], o[8];
    // Dequantising happens here, with the shift by 11 taking off part of the 12 fraction bits. An
    // intra DC of 1024 at level 0 becomes 65536 * 1024 >> 11 = 32768.
    for (int u = 0; u < 8; ++u) s[u] = K(multipliers[u * 8 + v], coefs[u * 8 + v]);
    InverseButterfly(s, o);
    for (int u = 0; u < 8; ++u) mid[u * 8 + v] = o[u];
  }
  for (int u = 0; u < 8; ++u) {
    int32_t o[8];
    InverseButterfly(mid + u * 8, o);
    // Adding 127 instead of 128 sends exact halves down: a DC of 4 at level 0 arrives as 128 and
    // gives 0. There is no clamping: a DC of 1024 gives 128, but 2047 gives 256, which is stored
    // as 0.
    for (int v = 0; v < 8; ++v) out[u * 8 + v] = uint8_t(W(int64_t(o[v]) + 127) >> 8);
  }
}

// Residue coding list walk, writing side: the bits of a residue block and its values as a reader
// that stops after limit + 1 updates sees them.
struct ListEntry {
  uint8_t index, mode;  // mode 0 head of 20, 1 head of 16, 2 group of 4, 3 single, 4 used up
};

// Codes a block bit plane by bit plane from the highest down, keeping a list of areas in which
// nothing has shown up yet. Bits go out only until the update limit is passed, so values holds
// what the reader ends with, which may be coarser than the input. The lists and results are not
// reset, so each block needs a fresh object.
struct ResidueWalk {
  uint32_t length[64] = {};  // bit length of each magnitude, scan order
  uint32_t magnitude[64] = {};
  bool negative[64] = {};
  int8_t values[64] = {};    // scan order, as far as the reader goes
  // An update is one change to a value: its first appearance, or a later bit that is 1. Bits that
  // are 0 cost space but do not count.
  uint32_t updates = 0, limit = 0;
  bool stopped = false;
  Kivo1EncBitWriter* w;
  std::vector<uint8_t> significant;
  // Grows both ways from the middle. At most 64 single positions are put in front, so head stays
  // at 64 or above, and the 4 starting entries plus 3 for each of the three long ones bring tail
  // to 141 at most.
  ListEntry list[256];
  uint32_t head = 128, tail = 128;

  // Longest magnitude in a stretch of the scan. It equals level + 1 exactly when some value there
  // has its top bit in the current plane; longer ones have already been taken out at a higher
  // level.
  uint32_t MaxLength(uint32_t from, uint32_t n) const {
    uint32_t m = 0;
    for (uint32_t i = from; i < from + n && i < 64; ++i) m = std::max(m, length[i]);
    return m;
  }
  // Silent once the walk has stopped, so the writer's bit count after Run is the number of bits
  // the reader uses.
  void Put(uint32_t v, uint32_t n) {
    if (!stopped) Kivo2EncPutBits(w, v, n);
  }
  void Update() {
    // The change that passes the limit is still made, and the walk stops right after it. With a
    // limit of 0 the reader gets exactly one update.
    if (++updates == limit + 1) stopped = true;
  }
  void Code(uint32_t j, int32_t mask) {
    Put(negative[j], 1);
    if (stopped) return;
    // The first approximation is the top bit alone, so 5 starts as 4. At level 7 the mask is 128,
    // which only -128 reaches, and it fits as a negative value.
    values[j] = int8_t(negative[j] ? -mask : mask);
    significant.push_back(uint8_t(j));
    Update();
  }
  void Group(uint32_t c, uint32_t level, int32_t mask) {
    for (uint32_t j = c; j < c + 4 && !stopped; ++j) {
      const bool now = length[j] == level + 1;
      // The bit is inverted here: 1 means not yet, and the position joins the list as a single. In
      // Run a 1 means the opposite, that something was found.
      Put(!now, 1);
      if (now) Code(j, mask);
      else list[--head] = {uint8_t(j), 3};
    }
  }

  void Run(const int8_t raster[64], uint32_t updateLimit, Kivo1EncBitWriter* writer) {
    w = writer;
    limit = updateLimit;
    uint32_t top = 0;
    for (int k = 0; k < 64; ++k) {
      const int v = raster[Kivo1CoefScan[k]];
      // Negated as an int, so -128 gives a magnitude of 128 and a bit length of 8.
      magnitude[k] = uint32_t(v < 0 ? -v : v);
      negative[k] = v < 0;
      length[k] = BitLength(magnitude[k]);
      top = std::max(top, length[k]);
    }
    // The starting plane, 0 to 7, fits 3 bits. A block of zeros has top 0 and starts at plane 0
    // too, where the four list entries each answer 0, making 7 bits in all.
    const uint32_t t = top ? top - 1 : 0;
    Put(t, 3);
    // The four entries cover the scan without gaps: 4 to 23, 24 to 43, 44 to 63, and 0 to 3 as a
    // plain group of 4.
    for (ListEntry e : {ListEntry{4, 0}, ListEntry{24, 0}, ListEntry{44, 0}, ListEntry{0, 2}}) list[tail++] = e;
    for (int32_t level = int32_t(t); level >= 0 && !stopped; --level) {
      const int32_t mask = 1 << level;
      // Refinement of earlier values comes before the search for new ones. A value found in this
      // plane has had this bit already, as its top bit, and is refined from the next plane on.
      const size_t known = significant.size();
      for (size_t i = 0; i < known && !stopped; ++i) {
        const uint32_t j = significant[i];
        const uint32_t bit = magnitude[j] >> level & 1;
        Put(bit, 1);
        if (stopped || !bit) continue;
        // The bit moves the value away from zero. For 5, plane 2 gives 4, plane 1 sends a 0 and
        // changes nothing, plane 0 adds 1, which makes two updates.
        values[j] = int8_t(uint8_t(values[j] + (values[j] < 0 ? -mask : mask)));
        Update();
      }
      // head is read once and tail each time round. Singles put in front during this plane
      // therefore wait for the next one, while groups added behind are looked at in this plane,
      // and the reader has to do the same.
      for (uint32_t i = head; i < tail && !stopped; ++i) {
        ListEntry& e = list[i];
        // A split entry is examined again at once in its new form, until it answers 0 or is used
        // up.
        while (!stopped && e.mode != 4) {
          const uint32_t span = e.mode == 0 ? 20 : e.mode == 1 ? 16 : e.mode == 2 ? 4 : 1;
          const bool hit = MaxLength(e.index, span) == uint32_t(level) + 1;
          Put(hit, 1);
          if (!hit || stopped) break;
          if (e.mode == 0) {
            Group(e.index, uint32_t(level), mask);
            // The first 4 of the 20 positions have been coded one by one; the other 16 stay in the
            // same slot and are tested next.
            e = {uint8_t(e.index + 4), 1};
          } else if (e.mode == 1) {
            e.mode = 2;
            // The entry itself keeps the first 4 of its 16 positions; the other three groups go to
            // the end of the list.
            for (uint32_t g = 4; g <= 12; g += 4) list[tail++] = {uint8_t(e.index + g), 2};
          } else if (e.mode == 2) {
            const uint8_t c = e.index;
            e.mode = 4;
            Group(c, uint32_t(level), mask);
          } else {
            e.mode = 4;
            Code(e.index, mask);
          }
        }
      }
    }
  }
};

void CopyBlock(uint8_t* dst, uint32_t dstPitch, const uint8_t* src, uint32_t srcPitch) {
  for (int r = 0; r < 8; ++r) std::memcpy(dst + size_t(r) * dstPitch, src + size_t(r) * srcPitch, 8);
}

// Draws visits into dst, which already holds the pixels that undrawn blocks keep. Visits must be
// applied in walk order: run pixels carry over between blocks, and a block in an odd row may cover
// the lower half of a scaled one. Use one object for each plane so that the carried pixels start
// at zero.
struct PlaneModel {
  const Kivo1ModelPlane& ref;
  Kivo1ModelPlane& dst;
  uint8_t scratch[64] = {};  // run pixels, kept from block to block within the plane

  const uint8_t* Displaced(const Visit& v) const {
    // Valid only for visits that were not rejected. The sum is done in signed 64-bit arithmetic
    // because the vector parts can be negative.
    return ref.bytes.data() + (int64_t(v.y) + v.block->dy) * ref.pitch + int64_t(v.x) + v.block->dx;
  }

  // The 8x8 result of a kind that needs no reference.
  void Pixels(uint8_t kind, const Kivo1TestBlock& b, uint8_t out[64]) {
    switch (kind) {
      case kKivo1TestRun: {
        uint32_t at = 0, c = 0;
        int left = 64;
        // Stops at a run longer than what is left. The positions it would have covered keep the
        // values of the last run block in this plane that wrote them, or zero.
        for (size_t i = 0; i < b.runs.size() && b.runs[i] <= left; ++i) {
          for (int k = 0; k < b.runs[i]; ++k) scratch[kRunScans[b.scan][at++]] = b.colours[b.oneColour[i] ? c : c + k];
          c += b.oneColour[i] ? 1 : b.runs[i];
          left -= b.runs[i];
        }
        // The loop has used 63 positions, so c now stands at the one extra colour.
        if (left == 1) scratch[kRunScans[b.scan][63]] = b.colours[c];
        std::memcpy(out, scratch, 64);
        break;
      }
      case kKivo1TestIntra: ModelIdct(b.coefs, Multipliers().intra[b.level], out); break;
      case kKivo1TestFill: std::memset(out, b.colours[0], 64); break;
      case kKivo1TestPattern:
        // The lowest bit of a row byte belongs to the leftmost pixel and picks between the two
        // colours: a row of 1 puts the second colour on the left and the first on the other seven
        // pixels.
        for (int k = 0; k < 64; ++k) out[k] = b.colours[b.rows[k / 8] >> (k % 8) & 1];
        break;
      default: std::memcpy(out, b.colours.data(), 64); break;  // raw
    }
  }

  void Apply(const Visit& v) {
    uint8_t* d = dst.Row(v.y) + v.x;
    const Kivo1TestBlock& b = *v.block;
    uint8_t px[64];
    if (v.action == kScaledDraw) {
      Pixels(v.kind, b, px);
      // Each pixel covers a 2x2 square: row 5, column 9 of the target takes px[2 * 8 + 4].
      for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) d[size_t(r) * dst.pitch + c] = px[(r / 2) * 8 + c / 2];
      return;
    }
    // Leaves the target's old pixels in place, both for scaled visits that draw nothing and for
    // references outside the plane.
    if (v.action != kDraw || v.rejected) return;
    switch (v.kind) {
      case kKivo1TestSkip: CopyBlock(d, dst.pitch, ref.Row(v.y) + v.x, ref.pitch); break;
      case kKivo1TestMotion: CopyBlock(d, dst.pitch, Displaced(v), ref.pitch); break;
      case kKivo1TestResidue: {
        ResidueWalk walk;
        Kivo1EncBitWriter none;
        // This writer has no buffer, as only the values are wanted here. They come from the walk
        // and not from the plan, because the update limit may cut them short.
        Kivo2EncBitWriterInit(&none, nullptr, 0);
        walk.Run(b.residue, b.level, &none);
        const uint8_t* s = Displaced(v);
        for (int k = 0; k < 64; ++k) {
          const int p = Kivo1CoefScan[k];
          d[size_t(p / 8) * dst.pitch + p % 8] = uint8_t(s[size_t(p / 8) * ref.pitch + p % 8] + walk.values[k]);
        }
        break;
      }
      case kKivo1TestInter: {
        ModelIdct(b.coefs, Multipliers().inter[b.level], px);
        const uint8_t* s = Displaced(v);
        // The sum wraps at 256, which is what makes negative corrections work: -3 is held as 253,
        // and 100 + 253 is stored as 97.
        for (int k = 0; k < 64; ++k) d[size_t(k / 8) * dst.pitch + k % 8] = uint8_t(s[size_t(k / 8) * ref.pitch + k % 8] + px[k]);
        break;
      }
      case kKivo1TestRun:
      case kKivo1TestIntra:
      case kKivo1TestFill:
      case kKivo1TestPattern:
      case kKivo1TestRaw:
        Pixels(v.kind, b, px);
        for (int r = 0; r < 8; ++r) std::memcpy(d + size_t(r) * dst.pitch, px + r * 8, 8);
        break;
      default: break;  // types 10 and 11
    }
  }
};

// ---- Writer --------------------------------------------------------------------------------------

// The plane's bit stream with the words a reader has loaded at each point: a field loads the word
// holding its last bit; a tree code first looks at the table's longest code, which may load the word
// after the code's own. The plane ends after the last word loaded, which is where the next plane
// starts when no size word says so.
struct Stream {
  // Bits are written here first, because how many bytes the plane takes is known only in Finish.
  std::vector<uint8_t> buffer;
  Kivo1EncBitWriter w;
  uint64_t loaded = 0;  // bits of the words loaded

  explicit Stream(size_t bytes) : buffer(bytes) { Kivo2EncBitWriterInit(&w, buffer.data(), buffer.size()); }
  uint64_t Bits() const { return Kivo2EncBitCount(&w); }
  // Rounds up to whole 32-bit words and never goes back: 33 bits mean 64 are loaded.
  void Loaded(uint64_t bits) { loaded = std::max(loaded, (bits + 31) / 32 * 32); }
  void Field(uint32_t v, uint32_t n) {
    Kivo2EncPutBits(&w, v, n);
    Loaded(Bits());
  }
  void Code(const uint8_t* lengths, const uint8_t* patterns, uint32_t longest, uint32_t symbol) {
    // Noted before the code is written, since the reader looks ahead by the longest code. At bit
    // 30 with a longest code of 7, two words are loaded even if the code itself is 2 bits and ends
    // with the first word.
    Loaded(Bits() + longest);
    Kivo2EncPutBits(&w, patterns[symbol], lengths[symbol]);
  }
  // Ends the plane; false when it did not fit the buffer.
  bool Finish(std::vector<uint8_t>* out, Kivo1TestCoverage* cov) {
    if (cov && loaded > (Bits() + 31) / 32 * 32) ++cov->lookAheadWords;
    Kivo2EncFlush(&w);
    if (Kivo2EncBitWriterOverflow(&w)) return false;
    // The length follows what the reader has loaded and not the bits written. In the case of the
    // 2-bit code ending at bit 32, the plane takes 8 bytes, the last 4 being padding.
    const size_t bytes = size_t(loaded / 8);
    out->assign(buffer.begin(), buffer.begin() + std::min(bytes, buffer.size()));
    out->resize(bytes, 0);
    return true;
  }
};

struct Chunk {
  size_t begin, end;  // values of the bundle
  uint32_t seed;      // the chunk's choices of form
};

// Values in reading order. rowEnd is cumulative and has an entry for each row, so rows of 3, 0 and
// 2 values give 3, 3, 5.
struct BundleValues {
  std::vector<int32_t> values;
  std::vector<size_t> rowEnd;  // values before the end of each row
  std::vector<Chunk> chunks;
};

// Writes chunks in counting mode (histograms of the tree codes) or for real; both runs make the same
// choices from each chunk's seed.
struct Emitter {
  bool counting = true;
  Stream* s = nullptr;
  uint32_t histogram[kTrees][16] = {};
  // Filled by Write between the two passes; the counting pass does not read them.
  uint8_t lengths[kTrees][16], patterns[kTrees][16], longest[kTrees];
  // High nibble of the last colour coded, which selects the tree for the next one. It lives on
  // from chunk to chunk, so each pass has to start from 0.
  uint32_t previousHigh = 0;  // colour context
  bool kvok = false, oldColours = false;
  Kivo1TestCoverage* cov = nullptr;

  void Bits(uint32_t v, uint32_t n) {
    if (!counting) s->Field(v, n);
  }
  void Code(uint32_t tree, uint32_t symbol) {
    if (counting) ++histogram[tree][symbol];
    else s->Code(lengths[tree], patterns[tree], longest[tree], symbol);
  }
};

bool AllEqual(const int32_t* v, size_t n) { return std::all_of(v, v + n, [&](int32_t x) { return x == v[0]; }); }

// Old revisions store colours as sign and magnitude: 200 becomes 72, 128 becomes 0, 127 becomes
// 129. Colour 0 would become 256, which is no byte, and is why Collect refuses it.
uint32_t CodedColour(uint32_t c, bool old) { return !old ? c : c >= 128 ? c - 128 : 256 - c; }

// In "KVOk" streams the counts of types and sub-types are stored with 0xBB flipped in, so a count
// of 187 is written as 0 and a count of 0 as 187.
void EmitCount(Emitter& e, uint32_t bundle, uint32_t n, const Shape& shape) {
  const bool xorBB = e.kvok && (bundle == kTypes || bundle == kSubTypes);
  e.Bits((xorBB ? n ^ 0xBB : n) & ((1u << shape.countWidth) - 1), shape.countWidth);
}

// Writes one refill: the count, then the values in a form drawn from the seed. Draws must never
// depend on the counting flag, or the second pass would use symbols that the histograms did not
// see. The chunk must hold at least one value, as the first one is read directly.
void EmitChunk(Emitter& e, uint32_t bundle, const int32_t* v, size_t n, const Shape& shape, uint32_t seed) {
  std::mt19937 rng(seed);
  EmitCount(e, bundle, uint32_t(n), shape);
  Kivo1TestCoverage unused;  // counting mode tallies nothing
  Kivo1TestCoverage& c = !e.counting && e.cov ? *e.cov : unused;
  switch (bundle) {
    case kTypes:
    case kSubTypes: {
      const uint32_t tree = bundle == kTypes ? kTreeTypes : kTreeSubTypes;
      if (AllEqual(v, n) && rng() % 2) {
        e.Bits(1, 1), e.Bits(uint32_t(v[0]), 4);
        ++c.typeForms[0];
        break;
      }
      const bool runCodes = rng() % 4 != 0;
      e.Bits(0, 1);
      ++c.typeForms[runCodes ? 2 : 1];
      // Repeats refer to the last value, which starts at 0 in each chunk, so a chunk may open with
      // a run code standing for zeros.
      int32_t last = 0;
      uint32_t pending = 0;
      auto flush = [&] {
        while (runCodes && pending >= 4) {
          // Symbols 12 to 15 repeat the last value 4, 8, 12 or 32 times. The longest that fits is
          // usually taken, otherwise any that fits, which covers different splits of the same run.
          // Five repeats become one code of 4 and one plain symbol.
          static const uint32_t kRun[4] = {4, 8, 12, 32};
          uint32_t options = 0;
          while (options < 4 && kRun[options] <= pending) ++options;
          const uint32_t pick = rng() % 3 ? options - 1 : rng() % options;
          e.Code(tree, 12 + pick);
          ++c.runCodes[pick];
          pending -= kRun[pick];
        }
        for (; pending; --pending) e.Code(tree, uint32_t(last));
      };
      for (size_t i = 0; i < n; ++i) {
        if (v[i] == last) {
          ++pending;
          continue;
        }
        flush();
        e.Code(tree, uint32_t(v[i]));
        last = v[i];
      }
      flush();
      break;
    }
    case kColours: {
      const bool one = AllEqual(v, n) && rng() % 4 != 0;
      e.Bits(one, 1);
      ++c.colourForms[one ? 0 : 1];
      for (size_t i = 0; i < (one ? 1 : n); ++i) {
        const uint32_t coded = CodedColour(uint32_t(v[i]), e.oldColours);
        // The tree for the high nibble is chosen by the previous high nibble, and the low nibble
        // has one tree for all. After 0x52, the colour 0x6A is symbol 6 in context 5 and then
        // symbol 10.
        e.Code(kTreeHigh + e.previousHigh, coded >> 4);
        e.previousHigh = coded >> 4;
        e.Code(kTreeLow, coded & 15);
      }
      break;
    }
    case kPatterns:
      // Low nibble first, which holds the left four pixels of the row.
      for (size_t i = 0; i < n; ++i) e.Code(kTreePatterns, uint32_t(v[i]) & 15), e.Code(kTreePatterns, uint32_t(v[i]) >> 4);
      break;
    case kXOffsets:
    case kYOffsets: {
      const uint32_t tree = bundle == kXOffsets ? kTreeX : kTreeY;
      if (AllEqual(v, n) && rng() % 2) {
        e.Bits(1, 1), e.Bits(uint32_t(std::abs(v[0])), 4);
        // Zero carries no sign bit, here and in the other signed forms; writing one would shift
        // all that follows.
        if (v[0]) e.Bits(v[0] < 0, 1);
        ++c.motionForms[0];
        break;
      }
      e.Bits(0, 1);
      ++c.motionForms[1];
      for (size_t i = 0; i < n; ++i) {
        e.Code(tree, uint32_t(std::abs(v[i])));
        if (v[i]) e.Bits(v[i] < 0, 1);
      }
      break;
    }
    case kIntraDc:
    case kInterDc: {
      // The first value is written whole, in 11 bits for intra or as 10 bits and a sign for inter.
      // The rest are differences in groups of up to 8 that share one 4-bit width, with width 0
      // meaning that the group repeats the value before it.
      if (bundle == kIntraDc) {
        e.Bits(uint32_t(v[0]), 11);
      } else {
        e.Bits(uint32_t(std::abs(v[0])), 10);
        if (v[0]) e.Bits(v[0] < 0, 1);
      }
      for (size_t g = 1; g < n; g += 8) {
        const size_t end = std::min(n, g + 8);
        uint32_t width = 0;
        // Differences wrap at 16 bits, so a step from 30000 to -30000 is sent as 5536. For 100,
        // 103, 98 the differences are 3 and -5, and the group needs 3 bits.
        for (size_t i = g; i < end; ++i) width = std::max(width, BitLength(uint32_t(std::abs(int16_t(v[i] - v[i - 1])))));
        if (width && width < 15 && rng() % 4 == 0) ++width;  // a wider group than needed reads the same
        e.Bits(width, 4);
        ++c.dcGroups[width ? 1 : 0];
        if (!width) continue;
        for (size_t i = g; i < end; ++i) {
          const int32_t d = int16_t(v[i] - v[i - 1]);
          e.Bits(uint32_t(std::abs(d)), width);
          if (d) e.Bits(d < 0, 1);
        }
      }
      break;
    }
    default: {  // runs
      if (AllEqual(v, n) && rng() % 2) {
        e.Bits(1, 1), e.Bits(uint32_t(v[0]), 4);
        ++c.runForms[0];
        break;
      }
      e.Bits(0, 1);
      ++c.runForms[1];
      for (size_t i = 0; i < n; ++i) e.Code(kTreeRuns, uint32_t(v[i]));
      break;
    }
  }
}

// The end of a bundle: a count of 0 or one above the limit.
void EmitEnd(Emitter& e, uint32_t bundle, const Shape& shape, uint32_t seed) {
  const uint32_t most = (1u << shape.countWidth) - 1;
  // Either form ends the bundle, and a count above the limit is possible only when the field has
  // room for it. With a limit of 528, 10 bits and a seed of 9, the count is 529 + 3 % 495 = 532.
  const bool above = seed % 3 == 0 && shape.limit < most;
  EmitCount(e, bundle, above ? shape.limit + 1 + seed / 3 % (most - shape.limit) : 0, shape);
  if (e.cov && !e.counting) ++e.cov->closes[above ? 1 : e.kvok && bundle <= kSubTypes ? 2 : 0];
}

// Turns visits into a stream in fixed steps: Collect fills the bundles, Chunks cuts them,
// CheckValues tests the cuts, and Rows runs once to count and once to write. It holds references
// to the plan and the visits, and its bundles are only ever added to, so an object serves for one
// plane.
struct PlaneWriter {
  const Kivo1TestPlanePlan& p;
  const std::vector<std::vector<Visit>>& rows;
  bool kvok, oldColours;
  Kivo1TestCoverage* cov;
  BundleValues bundles[kBundles];
  Shape shapes[kBundles];

  std::string Collect() {
    for (uint32_t b = 0; b < kBundles; ++b) shapes[b] = ShapeOf(b, p.width);
    for (const std::vector<Visit>& row : rows) {
      for (const Visit& v : row) {
        const Kivo1TestBlock& b = *v.block;
        bundles[kTypes].values.push_back(b.type);
        // The three scaled cases in which the reader takes a sub-type. Odd rows and narrow ends
        // must add none, or each later sub-type would go to the wrong block.
        if (v.action == kScaledDraw || v.action == kScaledNone || v.action == kScaledLastRow)
          bundles[kSubTypes].values.push_back(b.subType);
        if (v.action != kDraw && v.action != kScaledDraw) continue;
        auto colours = [&](size_t n) -> std::string {
          if (b.colours.size() != n) return "colours of a block do not match its kind";
          for (uint8_t c : b.colours) {
            // Called only for blocks that are drawn, so a colour 0 in a skipped block does no
            // harm.
            if (oldColours && c == 0) return "colour 0 in a revision with sign-and-magnitude colours";
            bundles[kColours].values.push_back(c);
          }
          return "";
        };
        std::string error;
        switch (v.kind) {
          case kKivo1TestMotion:
          case kKivo1TestResidue:
          case kKivo1TestInter:
            bundles[kXOffsets].values.push_back(b.dx);
            bundles[kYOffsets].values.push_back(b.dy);
            // A rejected inter block stops after its offsets; a DC here would be taken by the next
            // inter block.
            if (v.kind == kKivo1TestInter && !v.rejected) {
                bundles[kInterDc].values.push_back(b.coefs[0]);
            }
            break;
          case kKivo1TestRun: {
            bool overlong, last;
            const int n = RunColours(b, &overlong, &last);
            if (n < 0 || b.scan > 15) return "runs of a run block do not fit";
            // Lengths 1 to 16 are stored as 0 to 15 to fit one tree. A run that is too long is
            // included, since it is what tells the reader to stop.
            for (uint8_t r : b.runs) bundles[kRuns].values.push_back(r - 1);
            error = colours(size_t(n));
            break;
          }
          case kKivo1TestIntra: bundles[kIntraDc].values.push_back(b.coefs[0]); break;
          case kKivo1TestFill: error = colours(1); break;
          case kKivo1TestPattern:
            error = colours(2);
            for (uint8_t r : b.rows) bundles[kPatterns].values.push_back(r);
            break;
          case kKivo1TestRaw: error = colours(64); break;
          default: break;
        }
        if (!error.empty()) return error;
        if ((v.kind == kKivo1TestIntra || v.kind == kKivo1TestInter) && b.level > 15) return "quantiser above 15";
        if (v.kind == kKivo1TestResidue && b.level > 127) return "update limit above 127";
      }
      // Done for all bundles after each row, even without new values, because Chunks and Rows look
      // up rowEnd by row number.
      for (BundleValues& bv : bundles) bv.rowEnd.push_back(bv.values.size());
    }
    return "";
  }

  // Cuts each bundle's values into chunks of whole rows; the two offset bundles are cut alike, since
  // they are read at one shared index.
  std::string Chunks(std::mt19937& rng) {
    for (uint32_t b = 0; b < kBundles; ++b) {
      BundleValues& bv = bundles[b];
      // The smaller of two bounds: colours in a plane 64 wide have a limit of 1024, but 10 bits
      // carry at most 1023.
      const uint32_t most = std::min(shapes[b].limit, (1u << shapes[b].countWidth) - 1);
      if (b == kYOffsets) {
        // Both offset bundles get one value from each vector, so the same cuts fit. Each y chunk
        // gets a new seed, so its form is still chosen apart from the x chunk's.
        bv.chunks = bundles[kXOffsets].chunks;
        for (Chunk& c : bv.chunks) c.seed = rng();
        continue;
      }
      size_t begin = 0;
      uint32_t firstRow = 0;
      const uint32_t span = b == kTypes && p.typeChunkRows ? p.typeChunkRows : 0;
      uint32_t rowsWanted = span ? span : 1 + rng() % 3;
      for (uint32_t r = 0; r < bv.rowEnd.size(); ++r) {
        const size_t rowBegin = r ? bv.rowEnd[r - 1] : 0, rowEnd = bv.rowEnd[r];
        // Refills happen only at the start of a row and only for a drained bundle, so a row's
        // values must fit one chunk.
        if (rowEnd - rowBegin > most) return "a block row holds more values than a refill takes";
        if (rowEnd == rowBegin) continue;
        // Closes the chunk before this row if the row would no longer fit or if the chunk has
        // spanned enough rows. The first test keeps a chunk from being closed while still empty.
        if (begin < rowBegin && (rowEnd - begin > most || r - firstRow >= rowsWanted)) {
          bv.chunks.push_back({begin, rowBegin, uint32_t(rng())});
          begin = rowBegin;
        }
        if (begin == rowBegin) firstRow = r, rowsWanted = span ? span : 1 + rng() % 3;
      }
      if (begin < bv.values.size()) bv.chunks.push_back({begin, bv.values.size(), uint32_t(rng())});
    }
    return "";
  }

  // Checks values against what their chunk forms can carry.
  std::string CheckValues() {
    // Only the first value of a chunk is written whole; later ones are reached by differences and
    // may lie outside this range.
    for (const Chunk& c : bundles[kIntraDc].chunks)
      if (bundles[kIntraDc].values[c.begin] < 0 || bundles[kIntraDc].values[c.begin] > 2047) return "an intra DC that starts a refill is not 0 to 2047";
    for (const Chunk& c : bundles[kInterDc].chunks)
      if (std::abs(bundles[kInterDc].values[c.begin]) > 1023) return "an inter DC that starts a refill is beyond 1023";
    for (uint32_t b : {kIntraDc, kInterDc}) {
      const std::vector<int32_t>& v = bundles[b].values;
      for (size_t i = 1; i < v.size(); ++i)
        if (int16_t(v[i] - v[i - 1]) == -32768) return "two DC values 32768 apart";
    }
    return "";
  }

  // Runs the row loop: refills of drained bundles, then the blocks' own bits. Counting mode fills the
  // histograms only.
  std::string Rows(Emitter& e, uint32_t endSeed) {
    size_t written[kBundles] = {}, next[kBundles] = {};
    bool finished[kBundles] = {};
    for (uint32_t r = 0; r < rows.size(); ++r) {
      for (uint32_t b = 0; b < kBundles; ++b) {
        BundleValues& bv = bundles[b];
        const size_t used = r ? bv.rowEnd[r - 1] : 0;
        // A bundle is refilled when the rows before this one have used exactly what was written.
        // Cuts lie on row ends, so the two numbers do meet. A chunk may come earlier than its
        // first use: in row 0 all bundles are drained and get a chunk or an end, even if their
        // first value belongs to row 2.
        if (finished[b] || used != written[b]) continue;
        if (next[b] < bv.chunks.size()) {
          const Chunk& c = bv.chunks[next[b]++];
          EmitChunk(e, b, bv.values.data() + c.begin, c.end - c.begin, shapes[b], c.seed);
          written[b] = c.end;
          if (!e.counting && cov) {
            const auto row = [&](size_t i) { return uint32_t(std::upper_bound(bv.rowEnd.begin(), bv.rowEnd.end(), i) - bv.rowEnd.begin()); };
            if (row(c.end - 1) > row(c.begin)) ++cov->multiRowChunks;
            if (b == kTypes && c.end - c.begin == 0xBB && !kvok) ++cov->count187;
          }
        } else {
          EmitEnd(e, b, shapes[b], endSeed + b * 7 + r);
          // The end is written once. A bundle that is drained only by the last row gets none, as
          // no further row asks for it.
          finished[b] = true;
        }
      }
      if (!e.counting)
        for (const Visit& v : rows[r]) {
          std::string error = BlockBits(*e.s, v);
          if (!error.empty()) return error;
        }
    }
    return "";
  }

  // Writes what a block carries outside the bundles, directly after its row's refills. Runs,
  // colours, vectors and DC values are already in the bundles, so they must not be repeated here.
  std::string BlockBits(Stream& s, const Visit& v) {
    const Kivo1TestBlock& b = *v.block;
    if (v.action != kDraw && v.action != kScaledDraw) return "";
    if (v.kind == kKivo1TestRun) {
      s.Field(b.scan, 4);
      // One flag for each run that fits; a run that is too long has none.
      for (uint8_t one : b.oneColour) s.Field(one, 1);
    } else if (v.kind == kKivo1TestIntra || (v.kind == kKivo1TestInter && !v.rejected)) {
      for (int k = 0; k < 64; ++k)
        if (b.coefs[k] == -32768) return "a coefficient of -32768";
      // Goes past Field, so loaded is not updated here. The level written next brings it up to
      // date for these bits as well.
      Kivo1WriteDctCoefficients(&s.w, b.coefs);
      s.Field(b.level, 4);
    } else if (v.kind == kKivo1TestResidue && !v.rejected) {
      s.Field(b.level, 7);
      // The bits up to where the reader stops come from the residue writer; a block of zeros, which
      // it does not write, is coded as level 0 with nothing significant.
      std::vector<uint8_t> mine(1024), full(1024);
      Kivo1EncBitWriter wm, wf;
      Kivo2EncBitWriterInit(&wm, mine.data(), mine.size());
      Kivo2EncBitWriterInit(&wf, full.data(), full.size());
      ResidueWalk walk;
      walk.Run(b.residue, b.level, &wm);
      // Number of bits the reader takes before it reaches the update limit, or the whole block if
      // it does not.
      const size_t cut = Kivo2EncBitCount(&wm);
      if (Kivo1WriteResidue(&wf, b.residue)) {
        ResidueWalk whole;
        Kivo1EncBitWriter count;
        Kivo2EncBitWriterInit(&count, nullptr, 0);
        // The limit of 1000 is out of reach, as 64 values of at most 8 bits allow 512 updates. The
        // walk therefore covers the full block and its bit count can be compared with the
        // writer's.
        whole.Run(b.residue, 1000, &count);
        if (Kivo2EncBitCount(&count) != Kivo2EncBitCount(&wf)) return "the residue writer and the model walk disagree";
        if (walk.stopped && cov) ++cov->truncatedResidues;
      } else {
        wf = wm;
        full = mine;
      }
      Kivo2EncFlush(&wf);
      Kivo1BitReader r;
      Kivo1BrStart(&r, full.data(), full.size(), 0);
      // Copies only the first bits of the complete coding. Anything after the point where the
      // reader stops would be read as the start of the next block.
      Kivo1EncCopyBits(&s.w, &r, uint32_t(cut));
      s.Loaded(s.Bits());
    }
    return "";
  }

  std::string Write(std::mt19937& rng, std::vector<uint8_t>* out) {
    std::string error = Collect();
    if (error.empty()) error = Chunks(rng);
    if (error.empty()) error = CheckValues();
    if (!error.empty()) return error;
    // Drawn once, outside Rows, so that both passes see the same value.
    const uint32_t endSeed = uint32_t(rng());
    Emitter e;
    e.kvok = kvok, e.oldColours = oldColours;
    // The counting pass has no stream yet; it must come first because the code tables stand ahead
    // of all bundles and are chosen from its histograms.
    if (!(error = Rows(e, endSeed)).empty()) return error;
    Stream s(size_t(p.width) * p.height * 4 + 65536);
    if (kvok) s.Field(p.firstBitSet, 1);
    for (uint32_t t = 0; t < kTrees; ++t) {
      // Writes the table to the stream and fills in the lengths and patterns that the second pass
      // codes with. Trees without any symbols are written too, in the order of the Tree enum.
      Kivo1EncWriteCodeTable(&s.w, e.histogram[t], e.lengths[t], e.patterns[t]);
      e.longest[t] = *std::max_element(e.lengths[t], e.lengths[t] + 16);
      if (cov) {  // every table has its own set of code lengths
        uint8_t sorted[16];
        std::copy(e.lengths[t], e.lengths[t] + 16, sorted);
        std::sort(sorted, sorted + 16);
        for (uint32_t i = 0; i < kKivo1EncTables; ++i)
          if (std::equal(sorted, sorted + 16, kKivo1EncCodeLengths[i])) {
            ++cov->tables[i];
            break;
          }
      }
    }
    // The tables went straight to the bit writer, so the words they reach into are recorded here.
    s.Loaded(s.Bits());
    e.counting = false;
    e.s = &s;
    e.cov = cov;
    // The counting pass has left its last colour's nibble behind. Without the reset, the first
    // colour would be coded in a context whose histogram did not count it.
    e.previousHigh = 0;
    if (!(error = Rows(e, endSeed)).empty()) return error;
    if (!s.Finish(out, cov)) return "plane stream outgrew its buffer";
    return "";
  }
};

// Writes one plane, or returns a message if the plan does not fit the syntax. Coverage is tallied
// before the stream is made, so a plane that fails later has already been counted.
std::string WritePlane(const Kivo1TestPlanePlan& p, const Kivo1ModelPlane& ref, bool kvok, bool oldColours, bool alpha,
                       std::mt19937& rng, std::vector<uint8_t>* out, Kivo1TestCoverage* cov) {
  if (p.firstBitSet && !kvok) return "a first bit outside \"KVOk\"";
  // A solid plane is 9 bits, a 1 and the value, padded to one word. Its blocks are neither checked
  // nor written.
  if (p.firstBitSet && alpha) {
    Stream s(16);
    s.Field(1, 1);
    s.Field(p.solid, 8);
    if (cov) ++cov->solidPlanes;
    return s.Finish(out, nullptr) ? "" : "solid plane";
  }
  std::vector<std::vector<Visit>> rows;
  std::string error = Walk(p, ref, &rows);
  if (!error.empty()) return error;
  if (cov) {
    if (p.firstBitSet) ++cov->firstBitPlanes;
    if (p.typesEndRow < p.height / 8) ++cov->typesEnded;
    for (const std::vector<Visit>& row : rows)
      for (const Visit& v : row) {
        const Kivo1TestBlock& b = *v.block;
        ++cov->kinds[b.type];
        if (v.action == kScaledDraw || v.action == kScaledNone || v.action == kScaledLastRow) ++cov->subKinds[b.subType];
        cov->scaledOdd += v.action == kScaledOdd;
        cov->scaledNarrow += v.action == kScaledNarrow;
        cov->scaledLastRow += v.action == kScaledLastRow;
        cov->rejectedReferences += v.action == kDraw && v.rejected;
        // Counts vectors that leave the plane on the left and are still accepted, because the
        // linear offset falls at the end of the line above.
        cov->leftColumnReferences += v.action == kDraw && !v.rejected && v.x == 0 && b.dx < 0 && b.dy == 0 &&
                                     (b.type == kKivo1TestMotion || b.type == kKivo1TestResidue || b.type == kKivo1TestInter);
        if ((v.action == kDraw || v.action == kScaledDraw) && v.kind == kKivo1TestRun) {
          bool overlong, last;
          RunColours(b, &overlong, &last);
          cov->overlongRuns += overlong;
          cov->lastPositionColours += last;
        }
      }
  }
  PlaneWriter w{p, rows, kvok, oldColours, cov, {}, {}};
  return w.Write(rng, out);
}

// Draws the expected plane over what dst holds. It does nothing if the walk fails; the frame
// writer calls it only after WritePlane has accepted the same plan. The first bit matters only for
// alpha in "KVOk"; in other planes it changes no pixel.
void ModelPlane(const Kivo1TestPlanePlan& p, const Kivo1ModelPlane& ref, Kivo1ModelPlane* dst, bool kvok, bool alpha) {
  if (kvok && alpha && p.firstBitSet) {
    for (uint32_t y = 0; y < dst->height; ++y) std::memset(dst->Row(y), p.solid, dst->width);
    return;
  }
  std::vector<std::vector<Visit>> rows;
  if (!Walk(p, ref, &rows).empty()) return;
  PlaneModel model{ref, *dst};
  for (const std::vector<Visit>& row : rows)
    for (const Visit& v : row) model.Apply(v);
}

// Lowest byte first, whatever the host's byte order: 0x0102 becomes 02 01 00 00.
void PutWord(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

// Sizes are rounded up to whole blocks, with chroma halved before the rounding and its pitch
// rounded to 16. A width of 36 gives luma 40 wide, and chroma 18, then 24 wide with a pitch of 32,
// so there the pitch differs from the width.
Kivo1ModelPicture Kivo1ModelBlankPicture(uint32_t width, uint32_t height, uint8_t fill) {
  Kivo1ModelPicture pic;
  const uint32_t lw = RoundUp(width, 8), lh = RoundUp(height, 8);
  const uint32_t cw = RoundUp((width + 1) / 2, 8), ch = RoundUp((height + 1) / 2, 8);
  pic.planes[0] = Blank(lw, lh, lw, fill);
  pic.planes[1] = Blank(cw, ch, RoundUp(cw, 16), fill);
  pic.planes[2] = pic.planes[1];
  pic.planes[3] = pic.planes[0];
  return pic;
}

// Writes one frame and works out its picture. Prediction reads from reference, while blocks that
// are not drawn keep the pixels of before. expected must not be the same object as reference,
// because it is overwritten with before ahead of the drawing.
std::string Kivo1TestWriteFrame(const Kivo1TestFramePlan& plan, const Kivo1ModelPicture& reference,
                                const Kivo1ModelPicture& before, std::vector<uint8_t>* video,
                                Kivo1ModelPicture* expected, Kivo1TestCoverage* coverage) {
  if (!KivoMagicIsFirstGen(plan.magic)) return "not a first-generation revision";
  const bool kvok = KivoMagicIsKVOk(plan.magic) != 0, old = KivoMagicIsKVOfgh(plan.magic) != 0;
  std::mt19937 rng(uint32_t(plan.seed * 2654435761u + 17));
  std::vector<uint8_t> streams[4];
  // One generator serves all planes in turn, so this order affects which forms are chosen but not
  // the order in the frame.
  for (int p = plan.alpha ? 3 : 2; p >= 0; --p) {
    const std::string error = WritePlane(plan.planes[p], reference.planes[p], kvok, old, p == 3, rng, &streams[p], coverage);
    if (!error.empty()) return "plane " + std::to_string(p) + ": " + error;
  }
  video->clear();
  if (plan.alpha) {
    // The size word counts itself, so a stream of 8 bytes is announced as 12.
    PutWord(video, uint32_t(4 + streams[3].size()));
    video->insert(video->end(), streams[3].begin(), streams[3].end());
  }
  // Old revisions have no size word for luma. As in all revisions, planes 1 and 2 have none either
  // and start where the reader stopped, which is why Stream tracks loaded words.
  if (!old) PutWord(video, uint32_t(4 + streams[0].size()));
  for (int p = 0; p < 3; ++p) video->insert(video->end(), streams[p].begin(), streams[p].end());
  *expected = before;
  // Without alpha, the fourth plane of expected stays a copy of before.
  for (int p = 0; p < (plan.alpha ? 4 : 3); ++p)
    ModelPlane(plan.planes[p], reference.planes[p], &expected->planes[p], kvok, p == 3);
  return "";
}

// Builds a random plan from the seed, with the same result for the same options. It follows the
// steps of Walk while placing blocks, so data is mostly made for positions that are really
// visited.
Kivo1TestFramePlan Kivo1TestRandomFrame(const Kivo1TestFrameOptions& o) {
  std::mt19937_64 rng(o.seed * 0x9E3779B97F4A7C15ull + 1);
  const auto below = [&](uint32_t n) { return uint32_t(rng() % n); };
  const bool old = KivoMagicIsKVOfgh(o.magic) != 0, kvok = KivoMagicIsKVOk(o.magic) != 0;
  const auto colour = [&] {
    // Three draws in four lie between 96 and 159, so the colour trees see uneven use, and the rest
    // are spread over all bytes. Old revisions cannot code 0, so it becomes 1.
    const uint8_t c = uint8_t(below(4) ? 96 + below(64) : below(256));
    return old && c == 0 ? uint8_t(1) : c;
  };
  Kivo1TestFramePlan plan;
  plan.magic = o.magic;
  plan.alpha = o.alpha;
  plan.seed = o.seed;
  const Kivo1ModelPicture geometry = Kivo1ModelBlankPicture(o.width, o.height, 0);
  uint32_t total = 0;
  // The weights must not all be zero, since the sum is used as a divisor when a type is picked.
  for (uint32_t w : o.weights) total += w;
  for (int p = 0; p < 4; ++p) {
    Kivo1TestPlanePlan& pp = plan.planes[p];
    pp.width = geometry.planes[p].width;
    pp.height = geometry.planes[p].height;
    const uint32_t bw = pp.width / 8, bh = pp.height / 8;
    pp.blocks.assign(size_t(bw) * bh, {});
    if (p == 3 && kvok && o.solidAlpha) {
      pp.firstBitSet = true;
      pp.solid = uint8_t(below(256));
      continue;
    }
    if (kvok && p == 0) pp.firstBitSet = below(2);
    // Marks the columns where the even row above starts a scaled block that is really drawn.
    std::vector<uint8_t> scaledAbove(bw, 0);
    for (uint32_t by = 0; by < bh; ++by) {
      // Some rows repeat one block, for long runs of equal values in every bundle they use.
      if (below(6) == 0) {
        Kivo1TestBlock b;
        static const uint8_t kUniform[] = {0, 3, 5, 6, 10};
        b.type = kUniform[below(sizeof kUniform)];
        if (b.type == kKivo1TestRun) {
          b.scan = uint8_t(below(16));
          // Gives 2, 4, 8 or 16, each of which divides 64.
          const uint8_t r = uint8_t(2u << below(4));  // 2 to 16: fills the 64 positions exactly
          int left = 64;
          for (; left > 1; left -= r) b.runs.push_back(r), b.oneColour.push_back(1), b.colours.push_back(colour());
          if (left == 1) b.colours.push_back(colour());
        }
        if (b.type == kKivo1TestIntra) b.coefs[0] = int16_t(below(2048)), b.level = uint8_t(below(16));
        if (b.type == kKivo1TestFill) b.colours = {colour()};
        for (uint32_t bx = 0; bx < bw; ++bx) pp.blocks[size_t(by) * bw + bx] = b;
        std::fill(scaledAbove.begin(), scaledAbove.end(), 0);
        continue;
      }
      for (uint32_t bx = 0; bx < bw;) {
        Kivo1TestBlock& b = pp.blocks[size_t(by) * bw + bx];
        // Weighted choice: with weights 2, 1 and 5, picks 0 and 1 give type 0, pick 2 gives type
        // 1, and 3 to 7 give type 2.
        uint32_t pick = below(total), t = 0;
        while (pick >= o.weights[t]) pick -= o.weights[t++];
        // Seven times in eight the row below a scaled block is marked scaled as well, so that it
        // is passed over. The eighth case lets another type draw over the lower half.
        if (by % 2 && scaledAbove[bx] && below(8)) t = kKivo1TestScaled;
        b.type = uint8_t(t);
        uint8_t kind = b.type;
        uint32_t step = 1;
        if (t == kKivo1TestScaled) {  // the steps of the decoder's walk
          const bool room = bw - bx >= 2;
          step = room ? 2 : 1;
          if (by % 2 == 0) {
            static const uint8_t kSub[] = {3, 5, 6, 8, 9, 3, 5, 6, 8, 9, 0, 2, 7, 11};
            b.subType = kSub[below(sizeof kSub)];
            kind = b.subType;
            // Matches kScaledLastRow in Walk: the sub-type is taken but the step is one block.
            // With a step of 2, the next block would be visited without having been given a type.
            if (room && DrawingSubType(b.subType) && bh - by < 2) step = 1;
            scaledAbove[bx] = room && DrawingSubType(b.subType) && bh - by >= 2;
          }
        } else if (by % 2 == 0) {
          scaledAbove[bx] = 0;
        }
        switch (kind) {
          case kKivo1TestMotion:
          case kKivo1TestResidue:
          case kKivo1TestInter: {
            b.dx = int8_t(int(below(31)) - 15);
            b.dy = int8_t(int(below(31)) - 15);
            if (below(3)) {  // mostly inside the plane
              b.dx = int8_t(std::clamp(int(b.dx), -int(bx * 8), int(pp.width - 8 - bx * 8)));
              b.dy = int8_t(std::clamp(int(b.dy), -int(by * 8), int(pp.height - 8 - by * 8)));
            }
            // At x 0 this vector reads across the left edge and is still accepted; row 0 is left
            // out because the offset would be negative there.
            if (bx == 0 && by > 0 && below(4) == 0) b.dx = -1, b.dy = 0;
            if (kind == kKivo1TestResidue) {
              // A limit of 127 is rarely reached by small residues, while one below 40 often cuts
              // a block short.
              b.level = uint8_t(below(3) ? 127 : below(40));
              const int range = below(4) ? 6 : 128;
              for (int8_t& r : b.residue)
                r = below(3) ? 0 : int8_t(std::clamp(int(below(2 * range + 1)) - range, -128, 127));
            }
            if (kind == kKivo1TestInter) {
              b.level = uint8_t(below(16));
              // Stays within 1023 either way, so the value can start a refill.
              b.coefs[0] = int16_t(int(below(2047)) - 1023);
              for (int k = 1; k < 64; ++k)
                if (below(6) == 0) b.coefs[k] = int16_t(int(below(41)) - 20);
            }
            break;
          }
          case kKivo1TestRun: {
            b.scan = uint8_t(below(16));
            int left = 64;
            while (left > 1) {
              const int most = std::min(16, left);
              int r = below(5) == 0 ? 1 + int(below(most)) : std::max(1, most / 2 + int(below(3)) - 1);
              // Longer than the rest only when 15 positions or fewer are left, as runs stop at 16.
              if (below(30) == 0) r = std::min(16, left + 1);  // longer than what is left: the runs end
              if (below(40) == 0 && left <= 17 && left >= 2) r = left - 1;  // position 63 takes its own colour
              b.runs.push_back(uint8_t(std::clamp(r, 1, 16)));
              // The run that ends the block is stored, but gets neither flag nor colours, as
              // RunColours demands.
              if (r > left) break;
              const bool one = below(2);
              b.oneColour.push_back(one);
              for (int k = 0; k < (one ? 1 : r); ++k) b.colours.push_back(colour());
              left -= r;
            }
            if (left == 1) b.colours.push_back(colour());
            break;
          }
          case kKivo1TestIntra: {
            b.level = uint8_t(below(16));
            // Mostly multiples of 8 from 512 to 1528, which at level 0 are greys from 64 to 191;
            // one time in four it is any 11-bit value.
            b.coefs[0] = int16_t(below(4) ? 8 * (64 + below(128)) : below(2048));
            const bool wild = below(20) == 0;
            for (int k = 1; k < 64; ++k)
              if (below(wild ? 2 : 8) == 0) b.coefs[k] = int16_t(wild ? int(below(65535)) - 32767 : int(below(61)) - 30);
            break;
          }
          case kKivo1TestFill: b.colours = {colour()}; break;
          case kKivo1TestPattern:
            b.colours = {colour(), colour()};
            for (uint8_t& r : b.rows) r = uint8_t(below(256));
            break;
          case kKivo1TestRaw:
            for (int k = 0; k < 64; ++k) b.colours.push_back(colour());
            break;
          default: break;
        }
        bx += step;
      }
    }
  }
  return plan;
}

// Builds a whole file in memory, with the picture expected after each frame. On failure the result
// has its error set and may hold the frames made so far.
Kivo1TestFile Kivo1TestMakeFile(const Kivo1TestFrameOptions& options, int frames, uint8_t fill,
                                Kivo1TestCoverage* coverage) {
  Kivo1TestFile f;
  std::vector<uint32_t> index(size_t(frames) + 1);
  KivoCompLayout layout;
  layout.version = KivoMagicIsKVOk(options.magic) ? 101 : 100;
  layout.width = options.width;
  layout.height = options.height;
  layout.rateNumerator = 25;
  layout.rateDenominator = 1;
  layout.indexFrames = uint32_t(frames);
  layout.frameIndex = index;
  layout.flags = options.alpha ? KivoCompFlagAlpha : 0;
  const KivoCompSink sink = KivoCompMemorySink(&f.bytes);
  if (KivoCompWriteHeader(&layout, sink) != KivoCompLayoutOk) return f.error = "header", f;
  const Kivo1ModelPicture blank = Kivo1ModelBlankPicture(options.width, options.height, fill);
  for (int n = 0; n < frames; ++n) {
    Kivo1TestFrameOptions o = options;
    // Seeds are spaced apart so that frames differ while the whole file still depends on one seed.
    o.seed = options.seed + uint64_t(n) * 7919;
    std::vector<uint8_t> video;
    Kivo1ModelPicture expected;
    // Frame n is predicted from picture n - 1 and keeps undrawn blocks from picture n - 2, as with
    // two buffers used in turn. Pictures before the first count as the blank one. These references
    // point into f.expected and must not be used after the push_back below, which may move its
    // elements.
    const Kivo1ModelPicture& reference = n ? f.expected[size_t(n) - 1] : blank;
    const Kivo1ModelPicture& before = n >= 2 ? f.expected[size_t(n) - 2] : blank;
    f.error = Kivo1TestWriteFrame(Kivo1TestRandomFrame(o), reference, before, &video, &expected, coverage);
    if (!f.error.empty()) return f;
    f.expected.push_back(std::move(expected));
    if (KivoCompAppendFrame(&layout, sink, {}, video, n == 0) != KivoCompLayoutOk) return f.error = "frame", f;
  }
  // The header is written a second time because it went out before any frame had been appended.
  if (KivoCompRewriteHeader(&layout, sink) != KivoCompLayoutOk) return f.error = "rewrite", f;
  // Replaces the first four bytes with the revision under test. It comes last, so no header write
  // in this function can undo it.
  std::memcpy(f.bytes.data(), &options.magic, 4);
  return f;
}
