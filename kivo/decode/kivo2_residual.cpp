#include "kivo/decode/kivo2_residual.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>
#include <utility>

const int32_t kKivo2DcScale[kKivo2MaxQuantiser + 1] = {
    4096,   4096,   4096,   4096,   4096,   4096,   4096,   4096,   4096,   4871,  5793,  6889,  8192,
    9742,   11585,  13777,  16384,  19484,  23170,  27555,  32768,  38968, 46341, 55109, 65536, 77936,
    92682,  110218, 131072, 155872, 185364, 220436, 262144, 311744, 370728, 440872, 524288};

constexpr uint16_t kKivo2Dequant[3][4][64] = {
    {
      {
           0,  1313,  1432,  1506,  1669,  1076,  1350,  1755,  1630,  1181,  1843,  1672,  1808,  1868,  2458,  3375,
        3103,  2127,  1950,  2625,  2025,  5271,  3442,  3980,  2016,  4303,  5704,  5486,  7279,  7521,  5052,  4303,
        4725,  4875,  8023,  8592, 12794,  8813,  4450,  6963,  6049,  7797,  7649,  7020,  7091,  9198,  6835,  7712,
       11909,  9637, 11079,  7232, 11079,  6097,  9189, 10016, 10725, 13365,  9834, 13559,  9047, 12661, 12912, 13768},
      {
           0,  1561,  1703,  1791,  1985,  1279,  1606,  2087,  1938,  1405,  2192,  1988,  2150,  2222,  2923,  4014,
        3690,  2530,  2319,  3122,  2408,  6268,  4093,  4733,  2398,  5117,  6783,  6524,  8657,  8944,  6008,  5118,
        5619,  5798,  9541, 10218, 15215, 10481,  5292,  8281,  7194,  9272,  9096,  8348,  8433, 10938,  8128,  9171,
       14162, 11460, 13176,  8600, 13176,  7250, 10927, 11911, 12755, 15894, 11694, 16125, 10759, 15056, 15354, 16373},
      {
           0,  1856,  2025,  2130,  2360,  1521,  1909,  2482,  2305,  1671,  2607,  2364,  2557,  2642,  3476,  4773,
        4388,  3008,  2758,  3713,  2864,  7454,  4867,  5628,  2852,  6085,  8066,  7758, 10294, 10637,  7145,  6086,
        6683,  6894, 11346, 12151, 18094, 12464,  6293,  9847,  8555, 11026, 10817,  9927, 10028, 13007,  9666, 10906,
       16841, 13629, 15668, 10227, 15668,  8622, 12995, 14165, 15168, 18901, 13907, 19175, 12794, 17905, 18259, 19470},
      {
           0,  2208,  2408,  2533,  2807,  1809,  2271,  2951,  2741,  1987,  3100,  2811,  3041,  3142,  4133,  5677,
        5218,  3578,  3280,  4415,  3406,  8864,  5788,  6693,  3391,  7236,  9592,  9226, 12242, 12649,  8497,  7238,
        7947,  8199, 13493, 14450, 21517, 14822,  7484, 11711, 10174, 13112, 12864, 11806, 11926, 15469, 11495, 12969,
       20028, 16207, 18633, 12162, 18633, 10254, 15454, 16845, 18038, 22478, 16538, 22804, 15215, 21293, 21715, 23155},
    },
    {
      {
           0,  1193,  1193,  1434,  1622,  1434,  2203,  1811,  1811,  2203,  5632,  3606,  3515,  3606,  5632,  4641,
        6563,  4875,  4875,  6563,  4641,  5916,  5408,  5916,  3824,  5916,  5408,  5916,  6563,  6894,  4875,  4641,
        4641,  4875,  6894,  6563,  7649,  6215,  3824,  5632,  3824,  6215,  7649,  6894,  4875,  4641,  4641,  4875,
        6894,  5408,  5916,  3824,  5916,  5408,  6563,  4875,  4875,  6563,  5408,  6215,  5408,  6894,  6894,  7649},
      {
           0,  1419,  1419,  1706,  1929,  1706,  2620,  2153,  2153,  2620,  6698,  4288,  4180,  4288,  6698,  5519,
        7805,  5798,  5798,  7805,  5519,  7035,  6432,  7035,  4548,  7035,  6432,  7035,  7805,  8199,  5798,  5519,
        5519,  5798,  8199,  7805,  9096,  7390,  4548,  6698,  4548,  7390,  9096,  8199,  5798,  5519,  5519,  5798,
        8199,  6432,  7035,  4548,  7035,  6432,  7805,  5798,  5798,  7805,  6432,  7390,  6432,  8199,  8199,  9096},
      {
           0,  1688,  1688,  2028,  2294,  2028,  3116,  2561,  2561,  3116,  7965,  5099,  4971,  5099,  7965,  6563,
        9282,  6894,  6894,  9282,  6563,  8367,  7649,  8367,  5408,  8367,  7649,  8367,  9282,  9750,  6894,  6563,
        6563,  6894,  9750,  9282, 10817,  8789,  5408,  7965,  5408,  8789, 10817,  9750,  6894,  6563,  6563,  6894,
        9750,  7649,  8367,  5408,  8367,  7649,  9282,  6894,  6894,  9282,  7649,  8789,  7649,  9750,  9750, 10817},
      {
           0,  2007,  2007,  2412,  2729,  2412,  3706,  3045,  3045,  3706,  9472,  6064,  5912,  6064,  9472,  7805,
       11038,  8199,  8199, 11038,  7805,  9950,  9096,  9950,  6432,  9950,  9096,  9950, 11038, 11595,  8199,  7805,
        7805,  8199, 11595, 11038, 12864, 10452,  6432,  9472,  6432, 10452, 12864, 11595,  8199,  7805,  7805,  8199,
       11595,  9096,  9950,  6432,  9950,  9096, 11038,  8199,  8199, 11038,  9096, 10452,  9096, 11595, 11595, 12864},
    },
    {
      {
           0,  1193,  1193,  1076,  1391,  1076,   844,  1254,  1254,   844,  1052,   983,  1161,   983,  1052,   914,
        1227,   936,   936,  1227,   914,  1225,  1065,  1195,   811,  1195,  1065,  1225,  1492,  1463,  1034,  1055,
        1055,  1034,  1463,  1492,  1816,  1444,   927,  1451,   927,  1444,  1816,  1741,  1305,  1336,  1336,  1305,
        1741,  1584,  1912,  1313,  1912,  1584,  2354,  1945,  1945,  2354,  2486,  3044,  2486,  4039,  4039,  5679},
      {
           0,  1419,  1419,  1279,  1654,  1279,  1003,  1491,  1491,  1003,  1252,  1169,  1381,  1169,  1252,  1087,
        1459,  1113,  1113,  1459,  1087,  1457,  1267,  1421,   965,  1421,  1267,  1457,  1774,  1739,  1230,  1254,
        1254,  1230,  1739,  1774,  2159,  1717,  1103,  1725,  1103,  1717,  2159,  2070,  1552,  1589,  1589,  1552,
        2070,  1884,  2274,  1562,  2274,  1884,  2799,  2313,  2313,  2799,  2956,  3620,  2956,  4803,  4803,  6753},
      {
           0,  1688,  1688,  1521,  1967,  1521,  1193,  1773,  1773,  1193,  1488,  1391,  1642,  1391,  1488,  1293,
        1735,  1323,  1323,  1735,  1293,  1732,  1507,  1690,  1147,  1690,  1507,  1732,  2110,  2068,  1462,  1492,
        1492,  1462,  2068,  2110,  2568,  2042,  1311,  2052,  1311,  2042,  2568,  2462,  1845,  1889,  1889,  1845,
        2462,  2241,  2704,  1857,  2704,  2241,  3328,  2751,  2751,  3328,  3515,  4306,  3515,  5712,  5712,  8031},
      {
           0,  2007,  2007,  1809,  2339,  1809,  1419,  2108,  2108,  1419,  1770,  1654,  1953,  1654,  1770,  1537,
        2063,  1574,  1574,  2063,  1537,  2060,  1792,  2010,  1364,  2010,  1792,  2060,  2509,  2460,  1739,  1774,
        1774,  1739,  2460,  2509,  3054,  2428,  1559,  2440,  1559,  2428,  3054,  2928,  2195,  2247,  2247,  2195,
        2928,  2664,  3216,  2209,  3216,  2664,  3958,  3271,  3271,  3958,  4181,  5120,  4181,  6793,  6793,  9550},
    },
};

namespace {

// The matrices with each quantiser's shift applied: level x (factor << shift) equals
// (level x factor) << shift in 32-bit arithmetic, so a level is scaled without a shift of its own.
using ShiftedMatrices = std::array<std::array<std::array<uint32_t, 64>, kKivo2MaxQuantiser + 1>, 3>;
constexpr ShiftedMatrices MakeShiftedMatrices() {
  ShiftedMatrices m{};
  for (int set = 0; set < 3; ++set)
    for (int q = 0; q <= kKivo2MaxQuantiser; ++q)
      for (int p = 0; p < 64; ++p) m[set][q][p] = uint32_t(kKivo2Dequant[set][q & 3][p]) << (q >> 2);
  return m;
}
constexpr ShiftedMatrices kShiftedMatrices = MakeShiftedMatrices();

// What a block's word loses from class 3 by the count of its AC values (at most 63): one class for
// each of 1, 4 and 8 values reached.
constexpr std::array<uint16_t, 64> kClassDrops = [] {
  std::array<uint16_t, 64> t{};
  for (int n = 0; n < 64; ++n) t[n] = uint16_t(((n >= 1) + (n >= 4) + (n >= 8)) << kKivo2WordClassShift);
  return t;
}();

// Zeroes a block of 64 coefficients with eight 16-byte stores: compilers turn a memset of this size
// into a string instruction, which takes longer to start than the stores take.
[[gnu::always_inline]] inline void ZeroBlock(int16_t* c) {
  typedef int16_t Eight __attribute__((vector_size(16), aligned(2), may_alias));
  Eight* v = reinterpret_cast<Eight*>(c);
  v[0] = v[1] = v[2] = v[3] = v[4] = v[5] = v[6] = v[7] = Eight{};
}

// A level scaled by a shifted matrix factor, as Kivo2ScaleLevel.
[[gnu::always_inline]] inline int16_t ScaleLevel(int32_t level, uint32_t shiftedFactor) {
  return int16_t(int32_t(uint32_t(level) * shiftedFactor + 64) >> 7);
}

// AC run symbols: runs 0..10, then an explicit 6-bit run, end of block and a group of seven levels.
constexpr uint8_t kRunExplicit = 11;
constexpr uint8_t kRunEnd = 12;
constexpr uint8_t kRunSeven = 13;
constexpr int kRunCodeBits = 9;  // longest run code

struct RunCode {
  std::string_view bits;  // in reading order
  uint8_t symbol;
};

// The two run code sets; set B serves planes whose pattern has any of bits 16-31.
constexpr RunCode kRunCodesA[] = {
    {"1", 0},          {"01", kRunEnd},   {"000", 1},        {"0010", 2},       {"001101000", 3},
    {"001101100", 4},  {"0011000", 5},    {"0011001", 6},    {"001101010", 7},  {"00110111", 8},
    {"001101001", 9},  {"001101101", 10}, {"001101011", kRunExplicit},          {"00111", kRunSeven}};
constexpr RunCode kRunCodesB[] = {
    {"1", 0},        {"011", kRunEnd}, {"001", 1},      {"0000", 2},     {"0001", 3},
    {"01000", 4},    {"0100110", 5},   {"01010", 6},    {"010010", 7},   {"0101110", 8},
    {"01011110", 9}, {"01011111", 10}, {"0100111", kRunExplicit},        {"010110", kRunSeven}};

// Lookup by the next 9 bits: code length << 4 | symbol.
using RunTable = std::array<uint8_t, 1 << kRunCodeBits>;

template <size_t N>
constexpr RunTable BuildRunTable(const RunCode (&codes)[N]) {
  RunTable table{};
  for (const RunCode& c : codes) {
    uint32_t value = 0;
    for (size_t i = 0; i < c.bits.size(); ++i) value |= uint32_t(c.bits[i] - '0') << i;
    for (uint32_t rest = 0; rest < (1u << (kRunCodeBits - c.bits.size())); ++rest) {
      table[value | rest << c.bits.size()] = uint8_t(c.bits.size() << 4 | c.symbol);
    }
  }
  return table;
}

constexpr RunTable kRunTables[2] = {BuildRunTable(kRunCodesA), BuildRunTable(kRunCodesB)};

// Every 9-bit pattern starts with exactly one code of each set.
constexpr bool RunTableComplete(const RunTable& t) {
  for (uint8_t e : t) {
    if (e == 0) return false;
  }
  return true;
}
static_assert(RunTableComplete(kRunTables[0]) && RunTableComplete(kRunTables[1]));

// Up to two run/level pairs, and the end of block right after them, decoded by one lookup of the next
// kGroupBits bits: the common short case, which halves the lookups and ends most blocks without one
// of its own. Everything else (a first symbol that is not a plain run, or a pair that does not fit)
// goes through the run table.
constexpr int kGroupBits = 11;
struct GroupEntry {
  uint8_t length;    // bits of the group
  uint8_t reach;     // positions up to just past the last level, plus 1 when the end of block follows
                     // (a level at 63 ends the block unread); 255 when not even one pair fits
  uint8_t at[2];     // scan position of each level from the group's start; with one pair both the same
  int8_t level[2];   // with one pair the second is 0
  uint8_t count;     // levels: 1 or 2
  uint8_t advance;   // positions up to just past the last level
};
static_assert(sizeof(GroupEntry) == 8);
using GroupTable = std::array<GroupEntry, 1 << kGroupBits>;

// Decodes the plain run and its level starting at bit `at` of the kGroupBits known bits; false when
// the symbol there is another one or the pair runs past the known bits.
constexpr bool GroupPair(const RunTable& runs, uint32_t bits, uint32_t& at, int& run, int& level) {
  const uint8_t entry = runs[(bits >> at) & ((1u << kRunCodeBits) - 1)];
  const int symbol = entry & 15;
  uint32_t pos = at + (entry >> 4);
  if (symbol > 10 || pos > kGroupBits) return false;
  int ones = 0;
  while (ones < 11 && pos < kGroupBits && (bits >> pos & 1)) ++ones, ++pos;
  if (++pos > kGroupBits) return false;  // the terminator
  int magnitude = ones + 1;
  if (ones > 2) {
    const int k = ones - 2;
    if (pos + k > kGroupBits) return false;
    magnitude = (1 << k) + int(bits >> pos & ((1u << k) - 1)) + 2;
    pos += k;
  }
  if (pos + 1 > kGroupBits) return false;  // the sign
  level = bits >> pos & 1 ? -magnitude : magnitude;
  run = symbol;
  at = pos + 1;
  return true;
}

constexpr GroupTable BuildGroupTable(const RunTable& runs) {
  GroupTable table{};
  for (uint32_t bits = 0; bits < table.size(); ++bits) {
    GroupEntry& e = table[bits];
    e.reach = 255;
    uint32_t at = 0;
    int position = 0, count = 0;
    for (; count < 2; ++count) {
      int run = 0, level = 0;
      if (!GroupPair(runs, bits, at, run, level)) break;
      e.at[count] = uint8_t(position + run);
      e.level[count] = int8_t(level);
      position += run + 1;
    }
    if (count == 0) continue;
    if (count == 1) e.at[1] = e.at[0];
    e.count = uint8_t(count);
    e.advance = uint8_t(position);
    e.reach = uint8_t(position);
    const uint8_t next = runs[(bits >> at) & ((1u << kRunCodeBits) - 1)];
    if ((next & 15) == kRunEnd && at + (next >> 4) <= kGroupBits) {
      at += next >> 4;
      e.reach++;
    }
    e.length = uint8_t(at);
  }
  return table;
}

constexpr GroupTable kGroupTables[2] = {BuildGroupTable(kRunTables[0]), BuildGroupTable(kRunTables[1])};

// Column and row of block k on the block grid of a macroblock (nested quadrant order).
constexpr int BlockColumn(int k) { return ((k >> 1) & 2) | (k & 1); }
constexpr int BlockRow(int k) { return ((k >> 2) & 2) | ((k >> 1) & 1); }

int16_t Sat16(int32_t v) { return int16_t(std::clamp<int32_t>(v, -32768, 32767)); }

// DC magnitude code with its sign, taken from the buffer, which must hold at least 21 valid bits.
[[gnu::always_inline]] inline int32_t TakeDcMagnitude(Kivo2BitReader* r) {
  const unsigned n = Kivo2BrOnes(r, 11);
  if (n == 0) return 0;
  const int32_t m = n <= 3 ? int32_t(n) : (1 << (n - 3)) + int32_t(Kivo2BrTake(r, n - 3)) + 2;
  return Kivo2BrTake(r, 1) ? -m : m;
}

// AC level code with its sign, taken from the buffer, which must hold at least 22 valid bits.
[[gnu::always_inline]] inline int32_t TakeLevel(Kivo2BitReader* r) {
  const uint64_t bits = r->buffer;
  const unsigned n = std::min(unsigned(std::countr_one(bits)), 11u);
  unsigned length = n + 1;
  int32_t m = int32_t(n) + 1;
  if (n > 2) {
    const unsigned k = n - 2;
    m = (1 << k) + int32_t(bits >> length & ((1u << k) - 1)) + 2;
    length += k;
  }
  const bool negative = bits >> length & 1;
  Kivo2BrSkip(r, length + 1);
  return negative ? -m : m;
}

// The coded-block patterns take from the buffer, which must hold at least 22 valid bits.
[[gnu::always_inline]] inline uint32_t TakePattern16(Kivo2BitReader* r, uint32_t previous, bool extended) {
  int c = Kivo2CountBits16(previous);
  uint32_t predicted = c >= 8 ? 0xFFFF : 0;
  int d = c >= 8 ? 16 - c : c;
  uint32_t pattern = predicted;
  if (!Kivo2BrTake(r, 1)) {
    uint32_t value = 0;
    if (d > 3) {
      value = Kivo2BrTake(r, 16);
    } else {
      for (int nibble = 0; nibble < 4; ++nibble) {
        if (!Kivo2BrTake(r, 1)) value |= Kivo2BrTake(r, 4) << (4 * nibble);
      }
    }
    pattern = value ^ predicted;
  }
  if (!(extended && pattern == 0) && Kivo2BrTake(r, 1)) pattern |= pattern << 16;
  return pattern;
}

[[gnu::always_inline]] inline uint32_t TakePattern4(Kivo2BitReader* r, uint32_t previous) {
  if (Kivo2BrTake(r, 1)) return (Kivo2CountBits16(previous & 15) >= 2 ? 15u : 0u) | (previous & 0xF0000);
  uint32_t v = Kivo2BrTake(r, 4);
  return Kivo2BrTake(r, 1) ? v | v << 16 : v;
}

// Inter DC of block K from the blocks decoded before it on the grid of Columns columns; the block's
// place is known at compile time, so the choice of neighbours costs no branch.
template <int K, int Columns>
[[gnu::always_inline]] inline void PredictInterDc(int32_t* dc, int16_t* grid, int32_t limit) {
  constexpr int x = BlockColumn(K), y = BlockRow(K);
  int32_t predicted;
  if constexpr (x == 0 && y == 0) {
    predicted = 0;
  } else if constexpr (y == 0) {
    predicted = grid[x - 1];
  } else if constexpr (x == 0) {
    predicted = grid[(y - 1) * Columns];
  } else {
    const int32_t lf = grid[y * Columns + x - 1], up = grid[(y - 1) * Columns + x];
    const int32_t ul = grid[(y - 1) * Columns + x - 1];
    predicted = std::max(std::min(lf + up - ul, std::max({lf, up, ul})), std::min({lf, up, ul}));
  }
  const int32_t value = std::clamp<int32_t>(Sat16(predicted + Sat16(dc[K])), -limit, limit);
  grid[y * Columns + x] = int16_t(value);
  dc[K] = value;
}

// Inter DCs: each coded value is a difference to a prediction from the blocks decoded before it.
template <int Blocks>
void PredictInterDcs(int32_t* dc, bool extended) {
  const int32_t limit = extended ? 2047 : 1023;
  int16_t grid[Blocks];
  [&]<int... K>(std::integer_sequence<int, K...>) {
    (PredictInterDc<K, Blocks == 16 ? 4 : 2>(dc, grid, limit), ...);
  }(std::make_integer_sequence<int, Blocks>{});
}

template <int Blocks, bool Intra>
void ReadResidual(Kivo2BitReader* reader, Kivo2PlaneOut* out, bool extended, int q, uint32_t* previousPattern) {
  // A local copy of the reader stays in registers: the byte stores of the record may alias it. The
  // helpers that take it are forced inline and the lambda below holds a copy of r, not a reference to
  // it, so its address never escapes (a compiler keeps a copy whose address is stored in memory).
  Kivo2BitReader local = *reader;
  Kivo2BitReader* r = &local;
  Kivo2BrFill(r);  // the pattern (22 bits at most) and the DC bit
  const uint32_t pattern =
      Blocks == 16 ? TakePattern16(r, *previousPattern, extended) : TakePattern4(r, *previousPattern);
  *previousPattern = pattern;

  int32_t dc[Blocks] = {};
  if (Kivo2BrTake(r, 1)) {
    for (int k = 0; k < Blocks; ++k) {
      if (k % 2 == 0) Kivo2BrFill(r);  // two DC codes of 21 bits at most
      dc[k] = Kivo2DequantDc(TakeDcMagnitude(r), q);
    }
    if (!Intra) PredictInterDcs<Blocks>(dc, extended);
  }

  // The record's masks are written in place after the limit check of the previous plane left room for
  // a worst-case record, the values into the blocks' coefficient arrays; without buffers both go to
  // scratch space.
  alignas(8) uint8_t scratch[4 + 8 * Blocks];
  alignas(16) int16_t scratchBlocks[Blocks * 64];
  uint8_t* record = out->words ? out->region + out->pos : scratch;
  int16_t* const blocks = out->words ? out->blocks : scratchBlocks;
  const uint32_t acBlocks = pattern & (Blocks == 16 ? 0xFFFF : 0xF);
  std::memcpy(record, &acBlocks, 4);
  uint8_t* masks = record + 4;
  uint32_t valueCount = 0;
  const int codeSet = pattern >> 16 ? 1 : 0;
  const uint8_t* run = kRunTables[codeSet].data();
  const GroupEntry* groups = kGroupTables[codeSet].data();
  const Kivo2MatrixSet set =
      !Intra ? kKivo2MatrixInter : Blocks == 16 ? kKivo2MatrixIntraLuma : kKivo2MatrixIntraChroma;
  const uint32_t* matrix = kShiftedMatrices[set][q].data();

  // Every block starts with class 3 (no AC coefficient); the blocks that carry some are visited in
  // order and given the class of their count.
  uint16_t words[Blocks];
  for (int k = 0; k < Blocks; ++k) {
    words[k] = uint16_t((Intra ? kKivo2WordIntra : 0) | 3 << kKivo2WordClassShift | (dc[k] & kKivo2WordDcMask));
  }
  for (uint32_t left = acBlocks; left; left &= left - 1) {
    const int k = std::countr_zero(left);
    int16_t* const c = blocks + 64 * k;
    ZeroBlock(c);
    int stored = 0;
    uint64_t positions = 0;
    int p = 1;
    // Takes a group when it fits before position 64 (true); `ended` tells whether the block ended with
    // it, by an end of block or a level at 63.
    auto group = [&, r](const GroupEntry& g, bool& ended) {
      if (p + g.reach > 64) return false;
      Kivo2BrSkip(r, g.length);
      // With one pair both name the same position and the second level is 0: the first is written
      // last.
      const int at0 = p + g.at[0], at1 = p + g.at[1];
      c[kKivo2ScanToCoef[at1]] = ScaleLevel(g.level[1], matrix[at1]);
      c[kKivo2ScanToCoef[at0]] = ScaleLevel(g.level[0], matrix[at0]);
      positions |= uint64_t(1) << at0 | uint64_t(1) << at1;
      stored += g.count;
      p += g.advance;
      ended = (g.reach != g.advance) | (p == 64);
      return true;
    };
    bool ended = false;
    while (p < 64) {
      // One fill serves four groups (11 bits each), or up to one group and then the longest other
      // symbol (9 bits), an explicit run (6) and the first level (22); the other symbols after more
      // groups take a fill of their own.
      Kivo2BrFill(r);
      if (group(groups[Kivo2BrPeek(r, kGroupBits)], ended)) {
        if (ended) break;
        if (group(groups[Kivo2BrPeek(r, kGroupBits)], ended)) {
          if (ended) break;
          if (group(groups[Kivo2BrPeek(r, kGroupBits)], ended)) {
            if (ended) break;
            if (group(groups[Kivo2BrPeek(r, kGroupBits)], ended)) {
              if (ended) break;
              continue;
            }
          }
          Kivo2BrFill(r);
        }
      }
      const uint8_t entry = run[Kivo2BrPeek(r, kRunCodeBits)];
      Kivo2BrSkip(r, entry >> 4);
      const int symbol = entry & 15;
      if (symbol == kRunEnd) break;
      int levels = 7;
      if (symbol != kRunSeven) {
        if (symbol == kRunExplicit) {
          p += int(Kivo2BrPeek(r, 6));
          Kivo2BrSkip(r, 6);
        } else {
          p += symbol;
        }
        levels = 1;
      }
      for (int i = 0; i < levels && p < 64; ++i, ++p) {
        if (i > 0) Kivo2BrFill(r);
        c[kKivo2ScanToCoef[p]] = ScaleLevel(TakeLevel(r), matrix[p]);
        ++stored;
        positions |= uint64_t(1) << p;
      }
    }
    std::memcpy(masks, &positions, 8);
    masks += 8;
    valueCount += stored;
    words[k] = uint16_t(words[k] - kClassDrops[stored]);
  }

  *reader = local;
  if (!out->words) return;
  std::memcpy(out->words, words, sizeof words);
  *out->offset = out->pos / 4;
  // The record's size counts two bytes per value, as if the values followed the masks.
  out->pos = (uint32_t(masks - out->region) + 2 * valueCount + 3) & ~3u;
  if (out->pos - out->rowStart > out->limit) {
    out->overflow = 1;
    out->pos = out->rowStart + out->limit;
  }
}

}  // namespace

int32_t Kivo2DequantDc(int32_t signedMagnitude, int q) {
  int32_t scale = kKivo2DcScale[q];
  int32_t m = signedMagnitude < 0 ? -signedMagnitude : signedMagnitude;
  int32_t v = (scale * m + 512) >> 10;
  return signedMagnitude < 0 ? -v : v;
}

void Kivo2ReadResidual(Kivo2BitReader* r, Kivo2PlaneOut* out, int blocks, bool intra, bool extended, int q,
                       uint32_t* previousPattern) {
  if (blocks == 16) {
    intra ? ReadResidual<16, true>(r, out, extended, q, previousPattern)
          : ReadResidual<16, false>(r, out, extended, q, previousPattern);
  } else {
    intra ? ReadResidual<4, true>(r, out, extended, q, previousPattern)
          : ReadResidual<4, false>(r, out, extended, q, previousPattern);
  }
}
