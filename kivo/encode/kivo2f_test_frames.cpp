/*
 * Produces random VK2f frames together with the planes they should decode to. A seeded generator
 * picks the values; each goes as bits into its macroblock row and as a number into an MbFields
 * record, and the model rebuilds the picture from the records without parsing the bits.
 * Kivo2FTestWriteFrame writes the rows, lays them into two slices, then runs the model:
 * macroblocks in raster order first, filters over the whole frame after them. Kivo2FTestMakeFile
 * chains frames, each one's expected planes being the next one's reference, and wraps them in a
 * file.
 */
#include "kivo/encode/kivo2f_test_frames.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <random>
#include <string_view>

#include "kivo/decode/kivo2_dsp.h"
#include "kivo/decode/kivo2_kernels.h"
#include "kivo/decode/kivo2f_tables.h"
#include "kivo/decode/kivo2f_transform.h"
#include "kivo/encode/kivo2_bit_writer.h"
#include "kivo/encode/kivo_file_layout.h"
#include "kivo/runtime/kivo_revision.h"
#include "kivo/runtime/kivo_slice_layout.h"

namespace {

// ==== Writing side ===============================================================================

struct Rng {
  // The generator's sequence is fixed by the C++ standard, and no standard distribution is used,
  // so a seed gives the same frame with every library. An added, removed or moved draw changes
  // everything drawn after it.
  std::mt19937_64 g;
  // n must not be 0.
  uint32_t Below(uint32_t n) { return uint32_t(g() % n); }
  // The top 53 bits of the draw become a double in [0, 1), so p = 0 never holds and p = 1 always
  // does.
  bool Chance(double p) { return double(g() >> 11) * 0x1.0p-53 < p; }
  bool Bit() { return g() & 1; }
};

// The bits of one macroblock row, kept as fields so the row can be laid into more than one slice.
struct Bits {
  std::vector<std::pair<uint32_t, uint8_t>> fields;
  // Sum of the field widths, from which the frame buffer is sized.
  size_t count = 0;

  void Put(uint32_t value, uint32_t n) {
    // Zero-width fields are dropped, so callers may pass a computed width of 0.
    if (!n) return;
    fields.push_back({value, uint8_t(n)});
    count += n;
  }
  // A code given as a bit string in reading order.
  void Code(std::string_view bits) {
    for (char b : bits) Put(b == '1', 1);
  }
  // Writes only the sign, after the magnitude has been written elsewhere: -5 gives a 1, 5 gives a
  // 0, and 0 gives no bit at all.
  void Signed(int32_t v) {
    if (v) Put(v < 0, 1);
  }
};

constexpr int kPlanes = 4;
// Planes 1 and 2 have half the size in each direction; plane 3, alpha, is laid out like plane 0.
constexpr bool IsChroma(int p) { return p == 1 || p == 2; }
// 8x8 blocks along one side of a macroblock, which covers 32x32 samples of plane 0 and 16x16 of a
// chroma plane.
constexpr int Side(int p) { return IsChroma(p) ? 2 : 4; }

// One coefficient level of a block, by scan position.
struct Coef {
  uint8_t block;
  // From 1 to 63; the DC is kept apart in dcMagnitude.
  uint8_t pos;
  int16_t level;
};

// What the model needs of one coded plane of a macroblock: the coded values, not the bits.
struct PlaneFields {
  int q = 8;
  uint32_t dcWidth = 0;
  // In block order, not raster order; see BlockIndex.
  int32_t dcMagnitude[16] = {};  // signed residual magnitudes, before the DC step
  int32_t base = 0;              // signed v of the intra base, when written
  std::vector<Coef> coefs;
};

struct MbFields {
  // Key frames write no type and leave the 0, so their macroblocks count as intra.
  uint32_t type = 0;  // 0 intra, 1 skip, 2 motion, 3 motion with residual
  // By component (0 horizontal, 1 vertical), then by 16x16 quadrant.
  int32_t vectorResidual[2][4] = {};
  int32_t vectorBase[2] = {};  // signed 5-bit bases, without neighbours
  PlaneFields planes[kPlanes];
};

// What the writer keeps from macroblock to macroblock within a row.
struct RowState {
  // Both arrays are indexed by kind + plane: 0 to 3 for intra and 4 to 7 for residual macroblocks,
  // so the two kinds never predict from each other.
  uint8_t q[8];
  uint32_t predictor[8];
};

// Widths 0 to 6 take three bits; 7 announces two more bits for 7 to 10. Width 9 is written as 7 in
// three bits, then 2 in two bits.
void PutWidth(Bits& b, uint32_t n) {
  if (n < 7) {
    b.Put(n, 3);
  } else {
    b.Put(7, 3);
    b.Put(n - 7, 2);
  }
}

// A random width 0..10, mostly small.
uint32_t RandomWidth(Rng& rng, double detail) {
  if (rng.Chance(0.3)) return rng.Below(11);
  // With detail 0.2 this draws 0 or 1, with detail 0.8 it draws 0 to 4.
  return rng.Below(2 + uint32_t(4 * detail));
}

// Four signed residuals of width n: magnitudes, then the signs of the non-zero ones.
void PutFour(Bits& b, uint32_t n, const int32_t* v) {
  // All four magnitudes come before the first sign. With n = 0 the values are all zero, so neither
  // loop writes a bit.
  if (n)
    for (int i = 0; i < 4; ++i) b.Put(uint32_t(std::abs(v[i])), n);
  for (int i = 0; i < 4; ++i) b.Signed(v[i]);
}

void RandomFour(Rng& rng, uint32_t n, int32_t* v) {
  for (int i = 0; i < 4; ++i) {
    const uint32_t top = (1u << n) - 1;
    // One value in ten is the largest that fits, which wide fields would otherwise hardly ever
    // reach.
    const uint32_t m = n == 0 ? 0 : rng.Chance(0.1) ? top : rng.Below(top + 1);
    v[i] = rng.Bit() ? -int32_t(m) : int32_t(m);
  }
}

// Writes both vector components, each with its own width. The flag neighbours has to agree with
// the left and above tests in PredictVectors, because the base is written, and used, only where
// both are missing.
void PutVectors(Bits& b, Rng& rng, bool neighbours, double detail, MbFields& mb, Kivo2FTestCoverage& cov) {
  for (int c = 0; c < 2; ++c) {
    const uint32_t n = RandomWidth(rng, detail);
    ++cov.vectorWidths[n];
    PutWidth(b, n);
    RandomFour(rng, n, mb.vectorResidual[c]);
    PutFour(b, n, mb.vectorResidual[c]);
    if (!neighbours) {
      const uint32_t w = rng.Below(32);
      b.Put(w, 5);
      // PredictVectors multiplies the base by 16, so it reaches from -496 to 496 half samples.
      mb.vectorBase[c] = rng.Bit() ? -int32_t(w) : int32_t(w);
      b.Signed(mb.vectorBase[c]);
      ++cov.vectorBase;
    }
  }
}

// Magnitudes 0 to 3 are that many zeros and a one; 4 to 7 and 8 to 15 have a five-bit prefix and
// two or three further bits. A delta of -6 is 00001, then 2 in two bits, then the sign bit 1. Both
// steps lie in 0 to 15, so no magnitude exceeds 15.
void PutQuantDelta(Bits& b, int delta, Kivo2FTestCoverage& cov) {
  const uint32_t m = uint32_t(std::abs(delta));
  ++cov.quantDeltaMagnitudes[m];
  if (m < 4) {
    for (uint32_t i = 0; i < m; ++i) b.Put(0, 1);
    b.Put(1, 1);
  } else if (m < 8) {
    b.Code("00001");
    b.Put(m - 4, 2);
  } else {
    b.Code("00000");
    b.Put(m - 8, 3);
  }
  b.Signed(delta);
}

// Coded-block masks, written in a randomly chosen form the predictor allows.
void PutLumaMask(Bits& b, Rng& rng, uint32_t mask, uint32_t predictor, Kivo2FTestCoverage& cov) {
  // The low 16 bits of a mask say which blocks are coded, the high 16 which code set each uses. A
  // short form is passed over one time in five even where it fits, so that the parser also meets
  // the long form of an unchanged value.
  if (mask == predictor && rng.Chance(0.8)) {
    b.Code("11");
    ++cov.lumaMaskForms[0];
    return;
  }
  const uint32_t coded = mask & 0xFFFF;
  if (coded == (predictor & 0xFFFF) && rng.Chance(0.8)) {
    b.Code("10");
    ++cov.lumaMaskForms[1];
  } else {
    b.Put(0, 1);
    ++cov.lumaMaskForms[2];
    // The first nibble is compared with the second nibble of the predictor; each later one is
    // compared with the nibble just before it in this mask.
    uint32_t previous = predictor >> 4 & 15;
    for (int q = 0; q < 4; ++q) {
      const uint32_t nibble = coded >> 4 * q & 15;
      if (nibble == previous && rng.Chance(0.8)) {
        b.Put(1, 1);
        ++cov.nibbleRepeats;
      } else {
        b.Put(0, 1);
        b.Put(nibble, 4);
      }
      previous = nibble;
    }
  }
  // The code sets carry over in the same way, starting from those of the predictor's second
  // quadrant.
  uint32_t s = predictor >> 20 & 15;
  for (int q = 0; q < 4; ++q) {
    const uint32_t nibble = coded >> 4 * q & 15, sets = mask >> (16 + 4 * q) & 15;
    const int c = std::popcount(nibble);
    // A quadrant without coded blocks writes nothing and clears the carried sets, so the next one
    // compares with 0.
    if (c == 0) {
      s = 0;
      continue;
    }
    // Only the carried bits of coded blocks count: carried 0110 with blocks 0011 gives sets 0010,
    // written as a single 1. With one coded block there is no flag, since its own set bit costs no
    // more.
    if (c >= 2 && (s & nibble) == sets && rng.Chance(0.7)) {
      b.Put(1, 1);
      ++cov.codeSetForms[0];
    } else {
      if (c >= 2) b.Put(0, 1);
      ++cov.codeSetForms[c >= 2 ? 1 : 2];
      for (int k = 0; k < 4; ++k)
        if (nibble >> k & 1) b.Put(sets >> k & 1, 1);
    }
    s = sets;
  }
}

// The luma scheme cut down to one nibble: the coded blocks come from bits 0 to 3, the code sets
// from bits 16 to 19, and both are compared with the same bits of the predictor.
void PutChromaMask(Bits& b, Rng& rng, uint32_t mask, uint32_t predictor, Kivo2FTestCoverage& cov) {
  if (mask == predictor && rng.Chance(0.8)) {
    b.Code("11");
    ++cov.chromaMaskForms[0];
    return;
  }
  const uint32_t nibble = mask & 15, sets = mask >> 16 & 15;
  if (nibble == (predictor & 15) && rng.Chance(0.8)) {
    b.Code("10");
    ++cov.chromaMaskForms[1];
  } else {
    b.Put(0, 1);
    b.Put(nibble, 4);
    ++cov.chromaMaskForms[2];
  }
  const int c = std::popcount(nibble);
  if (c == 0) return;
  // As for luma, the keep flag exists only with two or more coded blocks; the parser counts on its
  // absence for one.
  if (c >= 2 && ((predictor >> 16) & nibble) == sets && rng.Chance(0.7)) {
    b.Put(1, 1);
    ++cov.chromaCodeSetKept;
    return;
  }
  if (c >= 2) b.Put(0, 1);
  for (int k = 0; k < 4; ++k)
    if (nibble >> k & 1) b.Put(sets >> k & 1, 1);
}

void PutLevel(Bits& b, int32_t level, int set, Kivo2FTestCoverage& cov) {
  const uint32_t m = uint32_t(std::abs(level));
  uint32_t symbol = m;
  // Magnitudes from 4 up share a symbol per power of two and add e extra bits. For 4, m - 2 is 2,
  // so e is 1, the symbol 4 and the extra bit 0; for 1025, e is 9, the symbol 12 and the extra
  // bits 511.
  if (m >= 4) {
    const uint32_t e = uint32_t(std::bit_width(m - 2)) - 1;
    symbol = e + 3;
    b.Code(kKivo2FLevelCodes[set][symbol]);
    b.Put(m - 2 - (1u << e), e);
  } else {
    b.Code(kKivo2FLevelCodes[set][symbol]);
  }
  ++cov.levelSymbols[set][symbol];
  b.Signed(level);
}

void PutRun(Bits& b, uint32_t symbol, int set, Kivo2FTestCoverage& cov) {
  b.Code(kKivo2FRunCodes[set][symbol]);
  ++cov.runSymbols[set][symbol];
}

// The levels of one block (by scan position 1..63) as level and run codes. The first level is always
// at position 1; runs are chosen among the plain codes, the 6-bit escape, shorter runs followed by
// zero levels, and groups of seven levels without run codes; the end comes by the end code, an escape
// past 63, or position 63 itself.
void PutBlock(Bits& b, Rng& rng, const int16_t* level, int set, Kivo2FTestCoverage& cov) {
  int pos = 1, group = 0;
  for (;;) {
    // The level is written even when it is 0. That happens at position 1 of a block that does not
    // start there, and wherever a run was cut short.
    PutLevel(b, level[pos], set, cov);
    // Nothing follows position 63, neither an end code nor a run.
    if (pos == 63) {
      ++cov.levelsAt63;
      return;
    }
    // Inside a group each position follows directly, zero or not. The count starts at 6 because
    // the seventh level is followed by a run code again.
    if (group > 0) {
      --group;
      ++pos;
      continue;
    }
    int next = pos + 1;
    while (next < 64 && !level[next]) ++next;
    if (next == 64) {
      if (rng.Chance(0.7)) {
        PutRun(b, kKivo2FRunEnd, set, cov);
        return;
      }
      if (rng.Chance(0.5)) {
        PutRun(b, kKivo2FRunEscape, set, cov);
        // At least 63 - pos, so the position passes 63, and at most 63, so the value fits six
        // bits. At position 10 it is 53 to 63, and 10 + 53 + 1 is 64.
        b.Put(uint32_t(63 - pos + int(rng.Below(uint32_t(pos) + 1))), 6);
        return;
      }
      next = std::min(63, pos + 1 + int(rng.Below(12)));  // run on through zero levels
    }
    const int gap = next - pos - 1;
    int skip = gap;
    if (rng.Chance(0.1)) {
      PutRun(b, kKivo2FRunGroup, set, cov);
      skip = 0, group = 6;
    } else {
      // A shorter skip lands on a zero level, which is then written as level 0, and the search
      // goes on from there.
      if (gap > 0 && rng.Chance(0.15)) skip = int(rng.Below(uint32_t(gap)));
      // Plain codes reach a run of 10, so longer ones must use the escape; shorter ones use it now
      // and then.
      if (skip > 10 || rng.Chance(0.1)) {
        PutRun(b, kKivo2FRunEscape, set, cov);
        b.Put(uint32_t(skip), 6);
      } else {
        PutRun(b, uint32_t(skip), set, cov);
      }
    }
    // Moves on by at least one position each time, so the loop ends at 63 at the latest.
    pos += skip + 1;
  }
}

// Random levels of a coded block by scan position, mostly small and towards the low positions.
void RandomLevels(Rng& rng, double detail, int16_t* level) {
  std::fill(level, level + 64, int16_t(0));
  if (rng.Chance(0.15)) return;  // coded, but every level 0
  // Normally 1 to 2 + 20 x detail levels, so up to 6 for detail 0.2. Positions may be drawn twice,
  // and the later level then replaces the earlier.
  const int count = rng.Chance(0.03) ? 63 : 1 + int(rng.Below(2 + uint32_t(20 * detail)));
  for (int i = 0; i < count; ++i) {
    // The smaller of two draws favours the low positions.
    const int pos = count == 63 ? 1 + i : 1 + int(std::min(rng.Below(63), rng.Below(63)));
    uint32_t m = 1 + rng.Below(3);
    if (rng.Chance(0.1)) m = 4 + rng.Below(1u << (1 + rng.Below(10)));
    // 1025 is the largest magnitude that fits nine extra bits in PutLevel; the draw above can
    // reach 1027.
    m = std::min(m, 1025u);
    level[pos] = int16_t(rng.Bit() ? -int32_t(m) : int32_t(m));
  }
}

// One plane of an intra (kind 0) or residual (kind 4) macroblock.
void PutPlane(Bits& b, Rng& rng, int p, int kind, bool baseRead, double detail, RowState& row, PlaneFields& f,
              Kivo2FTestCoverage& cov) {
  const bool chroma = IsChroma(p);
  const int blocks = chroma ? 4 : 16;
  uint32_t& predictor = row.predictor[kind + p];
  const uint32_t all = chroma ? 15 : 0xFFFF;
  uint32_t mask;
  // Two in ten masks repeat the predictor, two keep its coded blocks with new code sets, and the
  // rest are drawn afresh, so each mask form turns up.
  const uint32_t form = rng.Below(10);
  if (form < 2) {
    mask = predictor;
  } else {
    uint32_t coded = form < 4 ? predictor & all : 0;
    if (form >= 4) {
      for (int k = 0; k < blocks; ++k)
        if (rng.Chance(0.1 + 0.6 * detail)) coded |= 1u << k;
      if (!chroma && rng.Chance(0.3)) coded = (coded & 0xFF0F) | (coded & 15) << 4;  // a repeated nibble
    }
    mask = coded;
    // A set bit is given to coded blocks only; the comparisons in the mask writers rely on that.
    for (int k = 0; k < blocks; ++k)
      if ((coded >> k & 1) && rng.Bit()) mask |= 1u << (16 + k);
  }
  if (chroma)
    PutChromaMask(b, rng, mask, predictor, cov);
  else
    PutLumaMask(b, rng, mask, predictor, cov);
  // Stored only after the mask is written, since the writers compare with the old one.
  predictor = mask;

  uint8_t& q = row.q[kind + p];
  // Mostly kept; else moved by a random amount where it fits, or to the nearer end.
  const uint32_t choice = rng.Below(10);
  const int m = int(rng.Below(16));
  // The result stays in 0 to 15. From 8, m = 5 gives 13 and m = 8 gives 0; m = 10 fits neither way
  // and gives 15 - 8 = 7.
  const int target = choice < 6 ? q : choice == 9 ? (q < 8 ? 0 : 15) : q + m <= 15 ? q + m : q >= m ? q - m : 15 - q;
  PutQuantDelta(b, target - q, cov);
  q = uint8_t(target);
  f.q = target;

  f.dcWidth = baseRead && rng.Chance(0.3) ? 10 : RandomWidth(rng, detail);  // 10: no base bits
  ++cov.dcWidths[f.dcWidth];
  PutWidth(b, f.dcWidth);
  for (int g = 0; g < blocks; g += 4) {
    RandomFour(rng, f.dcWidth, f.dcMagnitude + g);
    PutFour(b, f.dcWidth, f.dcMagnitude + g);
  }
  if (baseRead) {
    // The base gets fewer bits as the step and the DC width grow. With a table value of 2 and
    // width 3, t is 4 and the base has six bits. From t = 10 on it is left out, and DecodeDcs
    // predicts 0 by the same test.
    const int t = kKivo2FDcBaseK[f.q] + int(f.dcWidth) - 1;
    if (t < 10) {
      const uint32_t v = rng.Chance(0.3) ? 0 : rng.Below(1u << (10 - t));
      b.Put(v, uint32_t(10 - t));
      f.base = rng.Bit() ? -int32_t(v) : int32_t(v);
      b.Signed(f.base);
      ++cov.intraBases[v ? 1 : 0];
    } else {
      ++cov.intraBases[2];
    }
  }

  int16_t level[64];
  for (int g = 0; g < blocks / 4; ++g) {
    for (int i = 0; i < 4; ++i) {
      const int k = 4 * g + i;
      if (!(mask >> k & 1)) continue;
      const int set = mask >> (16 + k) & 1;
      ++cov.codeSets[set];
      RandomLevels(rng, detail, level);
      PutBlock(b, rng, level, set, cov);
      // Only non-zero levels are recorded, so a block coded with zeros alone looks to the model
      // like an uncoded one.
      for (int pos = 1; pos < 64; ++pos)
        if (level[pos]) f.coefs.push_back({uint8_t(k), uint8_t(pos), level[pos]});
    }
  }
}

// ==== Model of the whole frame ===================================================================

struct Geometry {
  uint32_t width, height;  // buffer size
  uint32_t columns, rows;  // macroblocks
  uint32_t boundary;       // first row of the lower slice (0 below 32 rows)
  bool alpha, key;
};

// The parser has no row above in frame row 0 and in the first row of the lower slice.
bool AboveAvailable(const Geometry& g, uint32_t row) { return row > 0 && 32 * row != g.boundary; }

int32_t Median(int32_t a, int32_t b, int32_t c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }
// Keeps the low 32 bits: sums are formed in 64 bits and wrap without signed overflow.
int32_t Wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

struct Model {
  // The model holds references to the caller's geometry, fields and options, so they must outlive
  // it. Run sizes the arrays below, and the other methods index them unchecked.
  const Geometry& g;
  const std::vector<MbFields>& mbs;
  const Kivo2FTestPlanes* ref;
  const Kivo2FTestFrameOptions& o;
  std::vector<uint8_t> recon[kPlanes];  // rows of whole macroblocks, below the buffer included
  // Four quadrants of a horizontal and a vertical value, in half samples and not clamped to the
  // frame.
  std::vector<int32_t> vectors;         // 8 per macroblock
  // Filled for intra macroblocks only; for the others neighbours use BlockSum.
  std::vector<int32_t> dcs[kPlanes];    // 16 per macroblock
  // An intra block has its class, 4 to 7, in the top three bits and its DC in the low twelve.
  // Other blocks keep 0, so bit 15 marks intra.
  std::vector<uint16_t> words[kPlanes]; // by block row and block column of the frame

  uint32_t PlaneWidth(int p) const { return IsChroma(p) ? g.width / 2 : g.width; }
  uint8_t* Pixel(int p, uint32_t x, uint32_t y) { return recon[p].data() + size_t(y) * PlaneWidth(p) + x; }
  uint32_t BlockColumns(int p) const { return g.columns * uint32_t(Side(p)); }
  uint16_t& Word(int p, uint32_t band, uint32_t col) { return words[p][size_t(band) * BlockColumns(p) + col]; }
  const MbFields& Mb(uint32_t r, uint32_t x) const { return mbs[size_t(r) * g.columns + x]; }
  bool Intra(uint32_t r, uint32_t x) const { return g.key || Mb(r, x).type == 0; }
  int32_t* Vectors(uint32_t r, uint32_t x) { return vectors.data() + 8 * (size_t(r) * g.columns + x); }

  uint32_t BlockSum(int p, uint32_t x, uint32_t y) {
    uint32_t sum;
    // Reads the picture before filtering, as the filters run only after the last macroblock.
    Kivo2DspBlockMean8(&sum, Pixel(p, x, y), int32_t(PlaneWidth(p)));
    return sum;
  }

  // Intra macroblocks of a delta frame call this with zero residuals: they move nothing, but their
  // neighbours still predict from the vectors left here.
  void PredictVectors(uint32_t r, uint32_t x, const MbFields& f, bool zeroResiduals) {
    int32_t* v = Vectors(r, x);
    const bool left = x > 0, above = AboveAvailable(g, r);
    if (zeroResiduals && !left && !above) {
      std::fill(v, v + 8, 0);
      return;
    }
    for (int c = 0; c < 2; ++c) {
      auto res = [&](int i) { return zeroResiduals ? 0 : f.vectorResidual[c][i]; };
      auto L = [&](int i) { return Vectors(r, x - 1)[2 * i + c]; };
      auto U = [&](int i) { return Vectors(r - 1, x)[2 * i + c]; };
      int32_t q[4];
      if (!left && !above) {
        for (int i = 0; i < 4; ++i) q[i] = Wrap(int64_t(16) * f.vectorBase[c] + res(i));
      } else {
        if (left && above) {
          // The corner is the bottom right quadrant of the macroblock above to the left. With
          // candidates 4, 10 and 6 and a residual of 1 the vector is 7.
          q[0] = Wrap(int64_t(Median(L(1), U(2), Vectors(r - 1, x - 1)[6 + c])) + res(0));
          q[1] = Wrap(int64_t(Median(q[0], U(2), U(3))) + res(1));
          q[2] = Wrap(int64_t(Median(q[0], q[1], U(2))) + res(2));
        } else if (above) {
          q[0] = Wrap(int64_t(Median(U(0), U(2), U(3))) + res(0));
          q[1] = Wrap(int64_t(Median(q[0], U(2), U(3))) + res(1));
          q[2] = Wrap(int64_t(Median(q[0], q[1], U(2))) + res(2));
        } else {
          q[0] = Wrap(int64_t(Median(L(0), L(1), L(3))) + res(0));
          // With only a left neighbour the bottom left quadrant comes before the top right, which
          // uses it.
          q[2] = Wrap(int64_t(Median(q[0], L(1), L(3))) + res(2));
          q[1] = Wrap(int64_t(Median(q[0], q[2], L(1))) + res(1));
        }
        q[3] = Wrap(int64_t(Median(q[0], q[1], q[2])) + res(3));
      }
      for (int i = 0; i < 4; ++i) v[2 * i + c] = q[i];
    }
  }

  // Clamping of one half-sample coordinate against limit L (twice the buffer side).
  static uint32_t Clamp(uint32_t p, uint32_t limit) {
    // Coordinates are unsigned, so a negative one is huge and lands at the far end: with limit
    // 640, -2 gives 608 and -1 gives 598. Odd positions keep a margin on both sides, 1 going to 4.
    // Below 42 that margin does not fit and limit - 42 would wrap, so the plain rule applies; a
    // 16-row buffer leaves only position 0.
    if (p & 1 && limit >= 42) return p - 4 <= limit - 42 ? p : p < 4 ? 4 : limit - 42;
    return p <= limit - 32 ? p : limit - 32;
  }

  // Block (row, column) of the macroblock's grid in block order.
  static int BlockIndex(int p, int row, int col) {
    // Luma blocks are numbered quadrant by quadrant, so row 1, column 2 is block 6.
    return IsChroma(p) ? row * 2 + col : (row >> 1) * 8 + (col >> 1) * 4 + (row & 1) * 2 + (col & 1);
  }

  void DecodeDcs(uint32_t r, uint32_t x, int p, bool intra, int32_t* out) {
    const PlaneFields& f = Mb(r, x).planes[p];
    const int side = Side(p);
    // Residual DCs are predicted only inside their macroblock, intra DCs also across its left and
    // upper edge.
    const bool left = intra && x > 0, above = intra && AboveAvailable(g, r);
    const int32_t step = kKivo2FDcStep[f.q];
    const uint32_t px = 32 * x / (IsChroma(p) ? 2 : 1), py = 32 * r / (IsChroma(p) ? 2 : 1);
    // Neighbour values outside the macroblock: DCs of intra neighbours, pixel sums of the others.
    auto leftValue = [&](int row) -> int32_t {
      if (Intra(r, x - 1)) return dcs[p][(size_t(r) * g.columns + x - 1) * 16 + BlockIndex(p, row, side - 1)];
      return int32_t(BlockSum(p, px - 8, py + 8 * row));
    };
    // The left neighbour's DC is read in full, the upper one's from the twelve bits in its word,
    // sign-extended.
    auto aboveValue = [&](uint32_t ax, int col) -> int32_t {
      if (Intra(r - 1, ax)) {
        const uint16_t w = Word(p, r * side - 1, ax * side + col);
        return int16_t(uint16_t(w << 4)) >> 4;
      }
      return int32_t(BlockSum(p, (ax * 32 / (IsChroma(p) ? 2 : 1)) + 8 * col, py - 8));
    };
    int32_t grid[4][4];
    // In block order the blocks above, left and diagonally above within the macroblock are done
    // before they are needed.
    for (int b = 0; b < side * side; ++b) {
      int row = 0, col = 0;
      for (int rr = 0; rr < side; ++rr)
        for (int cc = 0; cc < side; ++cc)
          if (BlockIndex(p, rr, cc) == b) row = rr, col = cc;
      const bool hasA = row > 0 || above, hasB = col > 0 || left;
      int32_t pred;
      if (hasA && hasB) {
        const int32_t a = row > 0 ? grid[row - 1][col] : aboveValue(x, col);
        const int32_t l = col > 0 ? grid[row][col - 1] : leftValue(row);
        const int32_t c = row > 0 && col > 0 ? grid[row - 1][col - 1]
                          : row > 0          ? leftValue(row - 1)
                          : col > 0          ? aboveValue(x, col - 1)
                                             : aboveValue(x - 1, side - 1);
        // The sum is held within its three inputs: above 100, left 120 and corner 90 give 130, cut
        // to 120.
        pred = std::clamp(a + l - c, std::min({a, l, c}), std::max({a, l, c}));
      } else if (hasA) {
        pred = row > 0 ? grid[row - 1][col] : aboveValue(x, col);
      } else if (hasB) {
        pred = col > 0 ? grid[row][col - 1] : leftValue(row);
      } else if (intra) {
        const int32_t t = kKivo2FDcBaseK[f.q] + int32_t(f.dcWidth) - 1;
        // Without neighbours the prediction is mid-grey plus the base: with base 2, width 3 and a
        // step of 4 it is 1024 + 2 x 8 x 4 = 1088.
        pred = t >= 10 ? 0 : 1024 + f.base * (1 << f.dcWidth) * step;
      } else {
        pred = 0;
      }
      const int32_t low = intra ? 0 : -kKivo2FResidualDcMax, high = intra ? kKivo2FIntraDcMax : kKivo2FResidualDcMax;
      // Later blocks predict from the clamped value, so the clamp belongs inside the loop.
      grid[row][col] = std::clamp(f.dcMagnitude[b] * step + pred, low, high);
      out[b] = grid[row][col];
    }
  }

  // The coefficient group of four blocks (first block index first) and their non-zero counts.
  void Group(const PlaneFields& f, int p, int first, int32_t* group, int* nonzero) {
    std::fill(group, group + 256, 0);
    std::fill(nonzero, nonzero + 4, 0);
    const uint8_t* scan = IsChroma(p) ? kKivo2FScanChroma : kKivo2FScanLuma;
    for (const Coef& c : f.coefs) {
      if (c.block < first || c.block >= first + 4) continue;
      // The four blocks are interleaved, coefficient by coefficient. Entries 0 to 3, the DCs, stay
      // 0 because the transform takes them separately.
      group[4 * scan[c.pos] + c.block - first] = c.level;
      ++nonzero[c.block - first];
    }
  }

  // Origin of block group g (a luma quadrant or the chroma blocks) in the plane.
  void GroupOrigin(int p, uint32_t r, uint32_t x, int g, uint32_t* gx, uint32_t* gy) {
    if (IsChroma(p)) {
      *gx = 16 * x, *gy = 16 * r;
    } else {
      *gx = 32 * x + 16 * (g & 1), *gy = 32 * r + 16 * (g >> 1);
    }
  }

  void IntraPlane(uint32_t r, uint32_t x, int p) {
    const PlaneFields& f = Mb(r, x).planes[p];
    int32_t* dc = dcs[p].data() + (size_t(r) * g.columns + x) * 16;
    // Runs before any block is rebuilt, since the words and the transform below need the DCs.
    DecodeDcs(r, x, p, true, dc);
    const int side = Side(p);
    for (int grp = 0; grp < side * side / 4; ++grp) {
      alignas(16) int32_t group[256];
      int nonzero[4];
      Group(f, p, 4 * grp, group, nonzero);
      for (int i = 0; i < 4; ++i) {
        const int b = 4 * grp + i;
        int row = 0, col = 0;
        for (int rr = 0; rr < side; ++rr)
          for (int cc = 0; cc < side; ++cc)
            if (BlockIndex(p, rr, cc) == b) row = rr, col = cc;
        // Eight or more levels give class 4, four to seven 5, one to three 6, none 7.
        const uint32_t cls = 4 + (nonzero[i] < 8) + (nonzero[i] < 4) + (nonzero[i] == 0);
        const int32_t rounded = IsChroma(p) ? dc[b] : Kivo2FTruncate(float(dc[b]) + kKivo2FRoundHalf);
        Word(p, r * side + row, x * side + col) = uint16_t(cls << 13 | (Kivo2FSaturate16(rounded) & 0xFFF));
      }
      // Samples of such a group stay 0 until Filter fills them. Nothing reads them earlier,
      // because neighbours of an intra block use its DC.
      if (!nonzero[0] && !nonzero[1] && !nonzero[2] && !nonzero[3]) continue;
      float dcf[4];
      for (int i = 0; i < 4; ++i) dcf[i] = float(dc[4 * grp + i]);
      alignas(16) int16_t samples[256];
      Kivo2FInverseTransform4(samples, group, f.q, IsChroma(p) ? kKivo2FWeightChroma : kKivo2FWeightLumaIntra, dcf);
      uint32_t gx, gy;
      GroupOrigin(p, r, x, grp, &gx, &gy);
      for (int yy = 0; yy < 16; ++yy)
        for (int xx = 0; xx < 16; ++xx) {
          // The samples are interleaved like the coefficients: row 9, column 3 is in block 2 and
          // has index 32 + 12 + 2 = 46.
          const int v = samples[32 * (yy & 7) + 4 * (xx & 7) + (yy >> 3) * 2 + (xx >> 3)];
          *Pixel(p, gx + xx, gy + yy) = uint8_t(std::clamp(v, 0, 255));
        }
    }
  }

  const uint8_t* RefPlane(int p) const { return ref->planes[p].data(); }
  int32_t RefPitch(int p) const { return int32_t(ref->Width(p)); }

  // The prediction of group g into a 16x16 area (pitch 16): a luma quadrant or the chroma blocks.
  void Predict(int p, const int32_t* pos, int grp, uint8_t* dst, int32_t pitch) {
    if (IsChroma(p)) {
      // The positions count half luma samples, which are quarter samples in a chroma plane of half
      // the size, so they are used unchanged.
      for (int i = 0; i < 4; ++i)
        Kivo2MotionQuarter8(dst + (i >> 1) * 8 * pitch + 8 * (i & 1), RefPlane(p), pos[2 * i], pos[2 * i + 1], pitch, RefPitch(p));
    } else {
      Kivo2MotionHalf16(dst, RefPlane(p), pos[2 * grp], pos[2 * grp + 1], pitch, RefPitch(p));
    }
  }

  void InterPlane(uint32_t r, uint32_t x, int p, const int32_t* pos, bool residual) {
    const int side = Side(p);
    int32_t dc[16] = {};
    if (residual) DecodeDcs(r, x, p, false, dc);
    for (int grp = 0; grp < side * side / 4; ++grp) {
      alignas(16) uint8_t pred[256];
      Predict(p, pos, grp, pred, 16);
      alignas(16) int16_t samples[256] = {};
      if (residual) {
        alignas(16) int32_t group[256];
        int nonzero[4];
        Group(Mb(r, x).planes[p], p, 4 * grp, group, nonzero);
        float dcf[4];
        for (int i = 0; i < 4; ++i) dcf[i] = float(dc[4 * grp + i]);
        // Without levels the residual is flat, an eighth of the DC. Unlike an intra group it is
        // added here, because Filter fills only blocks marked intra.
        if (nonzero[0] || nonzero[1] || nonzero[2] || nonzero[3]) {
          Kivo2FInverseTransform4(samples, group, Mb(r, x).planes[p].q,
                                  IsChroma(p) ? kKivo2FWeightChroma : kKivo2FWeightLumaInter, dcf);
        } else {
          for (int i = 0; i < 4; ++i) {
            const int16_t d = Kivo2FSaturate16(Kivo2FTruncate(dcf[i] * 0.125f + kKivo2FRoundHalf));
            for (int k = 0; k < 64; ++k) samples[32 * (k >> 3) + 4 * (k & 7) + i] = d;
          }
        }
      }
      uint32_t gx, gy;
      GroupOrigin(p, r, x, grp, &gx, &gy);
      for (int yy = 0; yy < 16; ++yy)
        for (int xx = 0; xx < 16; ++xx) {
          // The sum is cut to 16 bits before the clamp, so one above 32767 comes out as 0, not
          // 255.
          const int16_t v = int16_t(pred[16 * yy + xx] + samples[32 * (yy & 7) + 4 * (xx & 7) + (yy >> 3) * 2 + (xx >> 3)]);
          *Pixel(p, gx + xx, gy + yy) = uint8_t(std::clamp(int(v), 0, 255));
        }
    }
  }

  void CopyPlane(uint32_t r, uint32_t x, int p) {
    const uint32_t size = IsChroma(p) ? 16 : 32, px = size * x, py = size * r;
    const bool belowBuffer = 32 * r + 32 > g.height;
    for (uint32_t yy = 0; yy < size; ++yy) {
      // The last macroblock row may reach 16 luma rows below the buffer, where the reference has
      // no data, so row 20 copies row 4. These rows are cut off in the end, but an intra
      // macroblock to the right may predict from their sums.
      const uint32_t from = belowBuffer && yy >= size / 2 ? yy - size / 2 : yy;  // no rows below the buffer
      std::memcpy(Pixel(p, px, py + yy), RefPlane(p) + size_t(py + from) * ref->Width(p) + px, size);
    }
  }

  void Macroblock(uint32_t r, uint32_t x) {
    const MbFields& f = Mb(r, x);
    const uint32_t type = g.key ? 0 : f.type;
    const int planes = g.alpha ? 4 : 3;
    if (type == 0) {
      for (int p = 0; p < planes; ++p) IntraPlane(r, x, p);
      // Needed after the planes of a delta frame only; key frames have no vectors.
      if (!g.key) PredictVectors(r, x, f, true);
      return;
    }
    if (type == 1) {
      std::fill(Vectors(r, x), Vectors(r, x) + 8, 0);
      for (int p = 0; p < planes; ++p) CopyPlane(r, x, p);
      return;
    }
    PredictVectors(r, x, f, false);
    int32_t pos[8];
    for (int i = 0; i < 4; ++i) {
      // The quadrant's own place in half samples plus its vector. For column 2, right half, a
      // vector of -5 gives 128 + 32 - 5 = 155. Only the position is clamped; the stored vector
      // stays as it is for prediction.
      pos[2 * i] = int32_t(Clamp(uint32_t(64 * x + 32 * (i & 1)) + uint32_t(Vectors(r, x)[2 * i]), 2 * g.width));
      pos[2 * i + 1] = int32_t(Clamp(uint32_t(64 * r + 32 * (i >> 1)) + uint32_t(Vectors(r, x)[2 * i + 1]), 2 * g.height));
    }
    for (int p = 0; p < planes; ++p) InterPlane(r, x, p, pos, type == 3);
  }

  // Vector of the quadrant holding block (band, col) of the frame's block grid.
  const int32_t* BlockVector(int p, uint32_t band, uint32_t col) {
    const uint32_t side = uint32_t(Side(p));
    const uint32_t quadrant = side == 4 ? ((band % 4) >> 1) * 2 + ((col % 4) >> 1) : (band % 2) * 2 + col % 2;
    return Vectors(band / side, col / side) + 2 * quadrant;
  }

  // Filter strength of an edge: two bits for the block before it, two for the block behind.
  // Classes 5 and 6 give 1 + 4 x 2 = 9.
  int Nibble(int p, uint32_t bandP, uint32_t colP, uint32_t bandQ, uint32_t colQ) {
    const uint16_t wp = Word(p, bandP, colP), wq = Word(p, bandQ, colQ);
    if ((wp | wq) & 0x8000) {
      const int n = ((wp >> 13) & 3) | ((wq >> 13) & 3) << 2;
      // Two blocks without levels are left alone, as the fill has already treated them.
      return n == 15 ? 0 : n;
    }
    if (g.key) return 0;
    const int32_t* a = BlockVector(p, bandP, colP);
    const int32_t* b = BlockVector(p, bandQ, colQ);
    // Between two inter blocks the edge is filtered once the vectors differ by more than one half
    // sample in either component; 64 bits keep the difference from overflowing.
    const int64_t dx = int64_t(a[0]) - b[0], dy = int64_t(a[1]) - b[1];
    return dx > 1 || dx < -1 || dy > 1 || dy < -1 ? 10 : 0;
  }

  static const uint16_t* Mask(int nibble) {
    static const auto table = [] {
      std::array<std::array<uint16_t, 8>, 16> t{};
      for (int n = 0; n < 16; ++n) {
        const int above = n & 3, below = n >> 2;
        // Four samples across the edge, two on each side: strength 1 opens the nearer one, 2 or 3
        // both. Nibble 9 thus changes one sample before the edge and two behind it.
        t[n] = {uint16_t(above >= 2 ? 0xFFFF : 0), uint16_t(above ? 0xFFFF : 0), uint16_t(below ? 0xFFFF : 0),
                uint16_t(below >= 2 ? 0xFFFF : 0)};
      }
      return t;
    }();
    return table[nibble].data();
  }

  void Filter() {
    const Kivo2KernelEntry* slots = Kivo2KernelSlots();
    int16_t threshold[8];
    // DCs are eight times the sample value, and the threshold is scaled alike: 12 becomes 96.
    std::fill(threshold, threshold + 8, int16_t((o.threshold & 0xFF) * 8));
    const int planes = g.alpha ? 4 : 3;
    for (int p = 0; p < planes; ++p) {
      const uint32_t cols = BlockColumns(p), bands = (IsChroma(p) ? g.height / 2 : g.height) / 8;
      const uint32_t allBands = g.rows * uint32_t(Side(p));
      std::vector<uint16_t> row[3];
      for (uint32_t band = 0; band < bands; ++band) {
        // The top band stands in for its missing upper neighbour. Bands below the buffer still
        // count as neighbours: 720 rows have 90 luma bands to fill but 92 with words, so band 89
        // looks at band 90.
        const uint32_t of[3] = {band ? band - 1 : band, band, band + 1 < allBands ? band + 1 : band};
        for (int k = 0; k < 3; ++k) {
          // One zero word lies before the first column and nine behind the last, so blocks at the
          // frame's sides see neighbours not marked intra.
          row[k].assign(cols + 10, 0);
          for (uint32_t c = 0; c < cols; ++c) row[k][1 + c] = Word(p, of[k], c);
        }
        for (uint32_t c = 0; c < cols; c += 2) {
          // From 0xE000 up the class is 7, an intra block without levels. Such blocks are filled
          // pair by pair, the pattern telling which of the two.
          const int pattern = (row[1][1 + c] >= 0xE000) + 2 * (row[1][2 + c] >= 0xE000);
          if (pattern)
            slots[34 + pattern].fill(&row[0][c], &row[1][c], &row[2][c], threshold, Pixel(p, 8 * c, 8 * band),
                                     int32_t(PlaneWidth(p)));
        }
      }
    }
    // The fill above covers alpha, the edge filters do not. They come after it because they need
    // the filled samples.
    for (int p = 0; p < 3 && !o.verticalOff; ++p) {
      const uint32_t cols = BlockColumns(p), bands = (IsChroma(p) ? g.height / 2 : g.height) / 8;
      for (uint32_t band = 0; band < bands; ++band)
        for (uint32_t c = 1; c < cols; ++c)
          if (const int n = Nibble(p, band, c - 1, band, c)) Kivo2FilterEdgeV(Mask(n), Pixel(p, 8 * c, 8 * band), int32_t(PlaneWidth(p)));
    }
    // Starts after all vertical edges of all planes are done; where edges cross, both passes
    // change the same samples, so the order shows in the result.
    for (int p = 0; p < 3 && !o.horizontalOff; ++p) {
      const uint32_t cols = BlockColumns(p), bands = (IsChroma(p) ? g.height / 2 : g.height) / 8;
      for (uint32_t band = 1; band < bands; ++band)
        for (uint32_t c = 0; c < cols; c += 2) {
          const int left = Nibble(p, band - 1, c, band, c), right = Nibble(p, band - 1, c + 1, band, c + 1);
          if (left || right) Kivo2FilterEdgeH(Pixel(p, 8 * c, 8 * band - 2), int32_t(PlaneWidth(p)), Mask(left), Mask(right));
        }
    }
  }

  void Run(Kivo2FTestPlanes* out) {
    const int planes = g.alpha ? 4 : 3;
    for (int p = 0; p < planes; ++p) {
      recon[p].assign(size_t(PlaneWidth(p)) * (IsChroma(p) ? 16 : 32) * g.rows, 0);
      dcs[p].assign(size_t(g.rows) * g.columns * 16, 0);
      words[p].assign(size_t(g.rows) * uint32_t(Side(p)) * BlockColumns(p), 0);
    }
    vectors.assign(size_t(g.rows) * g.columns * 8, 0);
    for (uint32_t r = 0; r < g.rows; ++r)
      for (uint32_t x = 0; x < g.columns; ++x) Macroblock(r, x);
    Filter();
    out->width = g.width, out->height = g.height;
    for (int p = 0; p < kPlanes; ++p) {
      out->planes[p].clear();
      // Rows below the buffer are dropped. A plane 3 left empty tells the next call that this
      // reference has no alpha.
      if (p < planes) out->planes[p].assign(recon[p].begin(), recon[p].begin() + ptrdiff_t(out->Width(p)) * out->Height(p));
    }
  }
};

}  // namespace

// Returns an empty string, or a text saying what went wrong. Counts are added to coverage without
// clearing it, so one object can gather several frames.
std::string Kivo2FTestWriteFrame(const Kivo2FTestFrameOptions& o, const Kivo2FTestPlanes* reference,
                                 std::vector<uint8_t>* video, Kivo2FTestPlanes* expected, Kivo2FTestCoverage* coverage) {
  if (o.width == 0 || o.height == 0 || o.width > 16384 || o.height > 16384) return "bad size";
  KivoSliceLayout layout{};
  Kivo2SliceLayout(KivoMagic("VK2f"), 0, o.width, o.height, &layout);
  // Width is rounded up to 32 and height to 16, so a last macroblock row can stick out by half:
  // 720 rows make 23 macroblock rows.
  Geometry g{(o.width + 31) & ~31u, (o.height + 15) & ~15u, 0, 0, layout.sliceEnds[0], o.alpha, o.key};
  g.columns = g.width / 32, g.rows = (g.height + 31) / 32;
  // The alpha planes must match as well: a reference with alpha is refused for a frame without it,
  // and the other way round.
  if (!o.key && (!reference || reference->width != g.width || reference->height != g.height ||
                 reference->planes[3].empty() == o.alpha))
    return "a delta frame needs a reference of the frame's size";

  // The model uses the decoder's selected kernels, so they have to be chosen before it runs.
  Kivo2SelectKernels();
  Kivo2FTestCoverage unused;
  Kivo2FTestCoverage& cov = coverage ? *coverage : unused;
  Rng rng{std::mt19937_64(o.seed)};
  std::vector<MbFields> mbs(size_t(g.rows) * g.columns);
  std::vector<Bits> rows(g.rows);
  const uint32_t weightSum = o.typeWeights[0] + o.typeWeights[1] + o.typeWeights[2] + o.typeWeights[3];
  for (uint32_t r = 0; r < g.rows; ++r) {
    RowState row;
    // Each row starts from step 8 and empty masks, so its bits do not depend on other rows and can
    // be laid into either slice.
    std::fill(std::begin(row.q), std::end(row.q), uint8_t(8));
    std::fill(std::begin(row.predictor), std::end(row.predictor), 0u);
    const bool above = AboveAvailable(g, r);
    for (uint32_t x = 0; x < g.columns; ++x) {
      MbFields& mb = mbs[size_t(r) * g.columns + x];
      Bits& b = rows[r];
      if (!o.key) {
        // Walks through the weights: with 1, 2, 3, 4 a pick of 4 ends at type 2. With all weights
        // 0 the walk ends at type 3.
        uint32_t pick = rng.Below(weightSum ? weightSum : 1), type = 0;
        while (type < 3 && pick >= o.typeWeights[type]) pick -= o.typeWeights[type++];
        mb.type = type;
        b.Put(type, 2);
      }
      ++cov.blockTypes[mb.type];
      if (mb.type == 2 || mb.type == 3) PutVectors(b, rng, x > 0 || above, o.detail, mb, cov);
      if (mb.type == 0 || mb.type == 3) {
        const int kind = mb.type == 0 ? 0 : 4;
        for (int p = 0; p < (o.alpha ? 4 : 3); ++p)
          PutPlane(b, rng, p, kind, kind == 0 && x == 0 && !above, o.detail, row, mb.planes[p], cov);
      }
    }
  }

  // The slices: the upper one's rows, then from the boundary on; below 32 rows the one row in both.
  const uint32_t boundaryRow = g.boundary / 32;
  std::vector<uint32_t> slice0, slice1;
  for (uint32_t r = 0; r < g.rows; ++r) (r < boundaryRow ? slice0 : slice1).push_back(r);
  // The single row is then written twice, once per slice.
  if (g.boundary == 0) slice0 = {0};
  size_t bits = 0;
  for (uint32_t r : slice0) bits += rows[r].count;
  for (uint32_t r : slice1) bits += rows[r].count;
  // The 64 extra bits leave room for rounding each slice up to a whole 32-bit word: slices of 33
  // and 1 bits need three words, and (34 + 64) / 32 is 3.
  video->assign(kKivo2FHeaderBytes + (bits + 64) / 32 * 4, 0);
  Kivo2EncBitWriter w;
  Kivo2EncBitWriterInit(&w, video->data(), video->size());
  Kivo2EncPutBits(&w, (o.threshold & 0xFF) | (o.verticalOff ? kKivo2FFrameVerticalOff : 0) |
                          (o.horizontalOff ? kKivo2FFrameHorizontalOff : 0), 32);
  Kivo2EncPutBits(&w, 0, 32);  // the offset of slice 1, below
  for (uint32_t r : slice0)
    for (auto [value, n] : rows[r].fields) Kivo2EncPutBits(&w, value, n);
  // The flush ends the upper slice, and the byte count, header included, is where the lower one
  // starts.
  const uint32_t offset = uint32_t(Kivo2EncFlush(&w));
  for (uint32_t r : slice1)
    for (auto [value, n] : rows[r].fields) Kivo2EncPutBits(&w, value, n);
  video->resize(Kivo2EncFlush(&w));
  if (Kivo2EncBitWriterOverflow(&w)) return "the frame outgrew its buffer";
  std::memcpy(video->data() + 4, &offset, 4);

  Model model{g, mbs, reference, o, {}, {}, {}, {}};
  model.Run(expected);
  return "";
}

Kivo2FTestFile Kivo2FTestMakeFile(const Kivo2FTestFrameOptions& options, int frames) {
  Kivo2FTestFile f;
  std::vector<uint32_t> index(size_t(frames) + 1);
  KivoCompLayout layout;
  layout.version = 100;  // a header without extension; the magic becomes "VK2f" below
  layout.width = options.width;
  layout.height = options.height;
  layout.rateNumerator = 25;
  layout.rateDenominator = 1;
  layout.indexFrames = uint32_t(frames);
  layout.frameIndex = index;
  layout.flags = options.alpha ? KivoCompFlagAlpha : 0;
  const KivoCompSink sink = KivoCompMemorySink(&f.bytes);
  if (KivoCompWriteHeader(&layout, sink) != KivoCompLayoutOk) return f.error = "header", f;
  // Sized before the loop, so the pointer to the previous frame's planes stays valid while the
  // next frame is written.
  f.expected.resize(size_t(frames));
  for (int n = 0; n < frames; ++n) {
    Kivo2FTestFrameOptions o = options;
    o.key = n == 0;
    // The wide spacing keeps files with neighbouring seeds from sharing frames.
    o.seed = options.seed + uint64_t(n) * 7919;
    std::vector<uint8_t> video;
    f.error = Kivo2FTestWriteFrame(o, n ? &f.expected[size_t(n) - 1] : nullptr, &video, &f.expected[size_t(n)]);
    if (!f.error.empty()) return f;
    if (KivoCompAppendFrame(&layout, sink, {}, video, o.key) != KivoCompLayoutOk) return f.error = "frame", f;
  }
  if (KivoCompRewriteHeader(&layout, sink) != KivoCompLayoutOk) return f.error = "rewrite", f;
  // The magic is replaced last, after both header writes.
  std::memcpy(f.bytes.data(), "VK2f", 4);
  return f;
}
