/*
 * Turns slice bits into macroblock data: quantiser, vectors, block masks, DCs and AC levels.
 * Variable-length codes are looked up in tables built at compile time, while the remaining fields
 * are plain bit counts whose meaning depends on values read just before them. The bit reader is
 * the state the calls share, so they must follow the order of the fields in the stream. What
 * carries over between macroblocks (quantiser byte, last mask word, neighbouring vectors and DCs)
 * is held by the caller and passed in.
 */
#include "kivo/decode/kivo2f_syntax.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "kivo/decode/kivo2f_tables.h"

namespace {

// ---- Code tables --------------------------------------------------------------------------------

// A lookup on the next `bits` bits: code length in the low four bits, symbol in the high four. The
// codes are complete prefix codes, so every index has an entry.
template <size_t bits, size_t n>
constexpr std::array<uint8_t, size_t{1} << bits> MakeTable(const std::string_view (&codes)[n]) {
  std::array<uint8_t, size_t{1} << bits> table{};
  for (size_t symbol = 0; symbol < n; ++symbol) {
    const std::string_view code = codes[symbol];
    uint32_t value = 0;
    // The first bit of a code lands in bit 0, matching the order in which the reader delivers
    // bits.
    for (size_t j = 0; j < code.size(); ++j) value |= uint32_t(code[j] == '1') << j;
    // Fills every index whose low bits are the code: for "01" in a 9-bit table, value is 2 and
    // indices 2, 6, 10 and so on get the entry.
    for (uint32_t rest = 0; rest < (1u << (bits - code.size())); ++rest)
      table[value | rest << code.size()] = uint8_t(symbol << 4 | code.size());
  }
  return table;
}

// Works because a filled entry has a length of at least 1 and so is non-zero even for symbol 0. A
// gap would make Symbol consume no bits.
template <size_t n>
constexpr bool Complete(const std::array<uint8_t, n>& table) {
  return std::none_of(table.begin(), table.end(), [](uint8_t e) { return e == 0; });
}

constexpr std::array<uint8_t, 512> kLevelTable[2] = {MakeTable<9>(kKivo2FLevelCodes[0]), MakeTable<9>(kKivo2FLevelCodes[1])};
constexpr std::array<uint8_t, 512> kRunTable[2] = {MakeTable<9>(kKivo2FRunCodes[0]), MakeTable<9>(kKivo2FRunCodes[1])};
static_assert(Complete(kLevelTable[0]) && Complete(kLevelTable[1]) && Complete(kRunTable[0]) && Complete(kRunTable[1]));

// Quantiser change magnitudes: 1, 01, 001, 0001 for 0..3, 00001 + 2 bits for 4..7, 00000 + 3 bits
// for 8..15; length in the low four bits, magnitude in the high four.
constexpr std::array<uint8_t, 256> MakeQuantTable() {
  std::array<uint8_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    // The extra bit caps the count at 8 when i is 0, which then falls to the last branch:
    // magnitude 8, length 8.
    const int zeros = std::countr_zero(i | 0x100);
    if (zeros < 4) {
      table[i] = uint8_t(zeros << 4 | (zeros + 1));
    } else if (i & 0x10) {
      table[i] = uint8_t((4 + (i >> 5 & 3)) << 4 | 7);
    } else {
      table[i] = uint8_t((8 + (i >> 5 & 7)) << 4 | 8);
    }
  }
  return table;
}
constexpr std::array<uint8_t, 256> kQuantTable = MakeQuantTable();

inline uint32_t Symbol(Kivo2BitReader* r, const std::array<uint8_t, 512>& table) {
  Kivo2BrRefill(r);
  const uint8_t e = table[Kivo2BrPeek(r, 9)];
  Kivo2BrSkip(r, e & 15);
  return e >> 4;
}

// A signed value: the magnitude, then a sign bit (1 negative) when it is not 0.
inline int32_t Signed(Kivo2BitReader* r, uint32_t magnitude) {
  if (magnitude == 0) return 0;
  return Kivo2BrBit(r) ? -int32_t(magnitude) : int32_t(magnitude);
}

// Widths of vector and DC residuals: 3 bits, and when they are 7, 2 more bits (7..10).
inline uint32_t ReadWidth(Kivo2BitReader* r) {
  const uint32_t n = Kivo2BrBits(r, 3);
  return n == 7 ? 7 + Kivo2BrBits(r, 2) : n;
}

// Four magnitudes of n bits, then a sign bit for each non-zero one.
inline void ReadFourResiduals(Kivo2BitReader* r, uint32_t n, int32_t* out) {
  uint32_t magnitude[4] = {};
  if (n)
    for (uint32_t& m : magnitude) m = Kivo2BrBits(r, n);
  // Signs follow all four magnitudes in the stream, so this loop cannot be merged with the one
  // above.
  for (int i = 0; i < 4; ++i) out[i] = Signed(r, magnitude[i]);
}

// ---- Motion vectors -----------------------------------------------------------------------------

inline int32_t Median(int32_t a, int32_t b, int32_t c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Adds as unsigned because signed overflow would be undefined, and the stream can drive these sums
// past 32 bits.
inline int32_t Plus(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

// One component (0 x, 1 y) of the four quadrants from their residuals; base is the vector base for
// a macroblock without neighbours.
void PredictComponent(Kivo2FAvailability avail, const int32_t* left, const int32_t* above, const int32_t* aboveLeft,
                      int c, const int32_t* res, int32_t base, int32_t* out) {
  int32_t q[4];
  if (avail.left && avail.above) {
    // Uses the nearest quadrants: 1 of the left macroblock, 2 of the above one, 3 of the corner.
    // Values 6, 2 and 9 have median 6; a residual of -1 gives 5.
    q[0] = Plus(Median(left[2 + c], above[4 + c], aboveLeft[6 + c]), res[0]);
    q[1] = Plus(Median(q[0], above[4 + c], above[6 + c]), res[1]);
    q[2] = Plus(Median(q[0], q[1], above[4 + c]), res[2]);
  } else if (avail.above) {
    q[0] = Plus(Median(above[c], above[4 + c], above[6 + c]), res[0]);
    q[1] = Plus(Median(q[0], above[4 + c], above[6 + c]), res[1]);
    q[2] = Plus(Median(q[0], q[1], above[4 + c]), res[2]);
  } else if (avail.left) {
    q[0] = Plus(Median(left[c], left[2 + c], left[6 + c]), res[0]);
    // Quadrant 2 comes before 1 here, since quadrant 1 predicts from it. Residuals are still
    // indexed by quadrant.
    q[2] = Plus(Median(q[0], left[2 + c], left[6 + c]), res[2]);
    q[1] = Plus(Median(q[0], q[2], left[2 + c]), res[1]);
  } else {
    for (int i = 0; i < 4; ++i) out[2 * i + c] = Plus(base, res[i]);
    return;
  }
  q[3] = Plus(Median(q[0], q[1], q[2]), res[3]);
  for (int i = 0; i < 4; ++i) out[2 * i + c] = q[i];
}

// ---- DCs ----------------------------------------------------------------------------------------

// Block b of a 4x4 (luma) or 2x2 (chroma) grid: its column and row.
inline int LumaColumn(int b) { return (b >> 2 & 1) * 2 + (b & 1); }
// Blocks are numbered quadrant by quadrant: block 6 is at column 2, row 1.
inline int LumaRow(int b) { return (b >> 3) * 2 + (b >> 1 & 1); }

// Reads the width, all residuals and then the optional base, and only afterwards predicts. Block
// order guarantees that the left, above and corner cells of the grid are filled before a block
// needs them.
template <int side>
void ReadDc(Kivo2BitReader* r, const Kivo2FDcNeighbours& nb, int q, bool intra, int32_t low, int32_t high,
            int32_t* dcs) {
  constexpr int blocks = side * side;
  const uint32_t n = ReadWidth(r);
  int32_t residual[blocks];
  for (int g = 0; g < blocks; g += 4) ReadFourResiduals(r, n, residual + g);
  const int32_t step = kKivo2FDcStep[q];
  int32_t base = 0;
  if (intra && !nb.left && !nb.above) {
    // Wider residuals leave fewer bits for the base, which moves in units of 2^n steps. With a K
    // of 3, a step of 10 and n = 4, t is 6, so v has 4 bits and v = 2 gives 1024 + 2 x 160 = 1344.
    // From t = 10 on, no bits are read and the base stays 0.
    const int32_t t = kKivo2FDcBaseK[q] + int32_t(n) - 1;
    if (t < 10) {
      const int32_t v = Signed(r, Kivo2BrBits(r, uint32_t(10 - t)));
      base = 1024 + v * (1 << n) * step;
    }
  }
  int32_t grid[side][side];
  for (int b = 0; b < blocks; ++b) {
    const int col = side == 4 ? LumaColumn(b) : (b & 1), row = side == 4 ? LumaRow(b) : (b >> 1);
    // Neighbours outside the macroblock count only for intra; inside it, earlier blocks always do.
    // Only block 0 can therefore end up using base.
    const bool hasAbove = row > 0 || (intra && nb.above), hasLeft = col > 0 || (intra && nb.left);
    int32_t prediction = base;
    if (hasAbove || hasLeft) {
      const int32_t a = hasAbove ? (row > 0 ? grid[row - 1][col] : nb.above[col]) : 0;
      const int32_t l = hasLeft ? (col > 0 ? grid[row][col - 1] : nb.left[row]) : 0;
      if (hasAbove && hasLeft) {
        const int32_t c = row > 0 && col > 0 ? grid[row - 1][col - 1]
                          : row > 0          ? nb.left[row - 1]
                          : col > 0          ? nb.above[col - 1]
                                             : nb.aboveLeft;
        // Gradient prediction, kept within its three inputs: a = 50, l = 60, c = 20 gives 90,
        // clamped to 60.
        prediction = std::clamp(a + l - c, std::min({a, l, c}), std::max({a, l, c}));
      } else {
        prediction = hasAbove ? a : l;
      }
    }
    // The clamped value goes into the grid, so later blocks predict from what was output and not
    // from the raw sum.
    const int32_t dc = std::min(std::max(residual[b] * step + prediction, low), high);
    grid[row][col] = dc;
    dcs[b] = dc;
  }
}

}  // namespace

void Kivo2FReadMotionVectors(Kivo2BitReader* r, Kivo2FAvailability avail, const int32_t* left, const int32_t* above,
                             const int32_t* aboveLeft, int32_t* out) {
  // Each component is complete in the stream, with width, residuals and base for x, then the same
  // for y. The base spans -496 to 496.
  for (int c = 0; c < 2; ++c) {
    int32_t res[4];
    ReadFourResiduals(r, ReadWidth(r), res);
    int32_t base = 0;
    if (!avail.left && !avail.above) base = 16 * Signed(r, Kivo2BrBits(r, 5));
    PredictComponent(avail, left, above, aboveLeft, c, res, base, out);
  }
}

void Kivo2FPredictIntraVectors(Kivo2FAvailability avail, const int32_t* left, const int32_t* above,
                               const int32_t* aboveLeft, int32_t* out) {
  const int32_t zero[4] = {};
  for (int c = 0; c < 2; ++c) PredictComponent(avail, left, above, aboveLeft, c, zero, 0, out);
}

int Kivo2FReadQuantDelta(Kivo2BitReader* r, uint8_t* quantiser) {
  Kivo2BrRefill(r);
  const uint8_t e = kQuantTable[Kivo2BrPeek(r, 8)];
  Kivo2BrSkip(r, e & 15);
  *quantiser = uint8_t(*quantiser + Signed(r, e >> 4));
  // Only the returned index is clamped; the byte keeps its wrapped value for the next change. From
  // 8, a change of -15 stores 249 (-7) and returns 0, and a following +10 stores and returns 3.
  return std::clamp(int(int8_t(*quantiser)), 0, 15);
}

uint32_t Kivo2FReadChromaMask(Kivo2BitReader* r, uint32_t predictor) {
  uint32_t nibble;
  if (Kivo2BrBit(r)) {
    if (Kivo2BrBit(r)) return predictor;
    nibble = predictor & 15;
  } else {
    nibble = Kivo2BrBits(r, 4);
  }
  const int c = std::popcount(nibble);
  if (c == 0) return 0;
  // A single block skips this choice bit and goes straight to its own bit. Predictor sets are cut
  // to the coded blocks: sets 5 with nibble 6 leave 4.
  if (c >= 2 && Kivo2BrBit(r)) return nibble | ((predictor >> 16) & nibble) << 16;
  uint32_t sets = 0;
  for (int b = 0; b < 4; ++b)
    if (nibble >> b & 1) sets |= Kivo2BrBit(r) << b;
  return nibble | sets << 16;
}

uint32_t Kivo2FReadLumaMask(Kivo2BitReader* r, uint32_t predictor) {
  uint32_t mask = 0;
  if (Kivo2BrBit(r)) {
    if (Kivo2BrBit(r)) return predictor;
    mask = predictor & 0xFFFF;
  } else {
    // Starts from the predictor's quadrant 1, its top right. A 1 flag then repeats the nibble of
    // the quadrant before.
    uint32_t previous = predictor >> 4 & 15;
    for (int q = 0; q < 4; ++q) {
      if (!Kivo2BrBit(r)) previous = Kivo2BrBits(r, 4);
      mask |= previous << 4 * q;
    }
  }
  uint32_t s = predictor >> 20 & 15;
  for (int q = 0; q < 4; ++q) {
    const uint32_t nibble = mask >> 4 * q & 15;
    const int c = std::popcount(nibble);
    if (c == 0) {
      // An empty quadrant reads nothing but resets the prediction, so a later quadrant that keeps
      // s gets 0.
      s = 0;
    } else if (c == 1 || !Kivo2BrBit(r)) {
      s = 0;
      for (int b = 0; b < 4; ++b)
        if (nibble >> b & 1) s |= Kivo2BrBit(r) << b;
    }
    // The narrowed value is also what the next quadrant inherits: 0xA kept for nibble 0x3 becomes
    // 2, and stays 2 for a following 0xF.
    s &= nibble;
    mask |= s << (16 + 4 * q);
  }
  return mask;
}

void Kivo2FReadLumaDc(Kivo2BitReader* r, const Kivo2FDcNeighbours& n, int q, bool intra, int32_t low, int32_t high,
                      int32_t* dcs) {
  ReadDc<4>(r, n, q, intra, low, high, dcs);
}

void Kivo2FReadChromaDc(Kivo2BitReader* r, const Kivo2FDcNeighbours& n, int q, bool intra, int32_t low,
                        int32_t high, int32_t* dcs) {
  ReadDc<2>(r, n, q, intra, low, high, dcs);
}

uint32_t Kivo2FReadAcCoefficients(Kivo2BitReader* r, uint32_t mask, const uint8_t* scan, int32_t* group) {
  if (!(mask & 15)) return kKivo2FNoAc;
  // Clears all four blocks at once, as they are interleaved and only non-skipped positions of
  // coded blocks are written below.
  std::memset(group, 0, 256 * sizeof(int32_t));
  uint32_t result = 0;
  for (int i = 0; i < 4; ++i) {
    int nonzero = 0;
    if (mask >> i & 1) {
      const int set = mask >> (16 + i) & 1;
      int pos = 1, pending = 0;
      for (;;) {
        const uint32_t s = Symbol(r, kLevelTable[set]);
        // Symbols from 4 up carry s - 3 extra bits: 4 covers 4..5, 5 covers 6..9.
        const uint32_t magnitude = s < 4 ? s : Kivo2BrBits(r, s - 3) + (1u << (s - 3)) + 2;
        const int32_t level = Signed(r, magnitude);
        group[4 * scan[pos] + i] = level;
        nonzero += level != 0;
        // No run code follows a level at the last position, so this test must precede the run
        // lookup.
        if (pos >= 63) break;
        if (--pending > 0) {
          ++pos;
          continue;
        }
        const uint32_t run = Symbol(r, kRunTable[set]);
        uint32_t skip = run;
        if (run == kKivo2FRunEscape) skip = Kivo2BrBits(r, 6);
        // From any position of 1 or more, 62 + 1 moves past 63 and ends the block.
        if (run == kKivo2FRunEnd) skip = 62;
        // Seven levels then follow back to back; the countdown reaches 0 after the seventh, and a
        // run code is read again.
        if (run == kKivo2FRunGroup) skip = 0, pending = 7;
        pos += int(skip) + 1;
        if (pos >= 64) break;
      }
    }
    // Uncoded blocks and coded ones with only zero levels both give 63.
    result |= uint32_t(63 - nonzero) << (8 * i);
  }
  return result;
}
