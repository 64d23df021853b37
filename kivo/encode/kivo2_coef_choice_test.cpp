#include "kivo/encode/kivo2_coef_choice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kivo/encode/kivo2_block_distortion.h"
#include "kivo/encode/kivo2_enc_kernels.h"

namespace {

// Records the lastPos words it is called with; keeping nothing costs `dropped`, anything else `kept`.
struct Recorder {
  std::vector<uint32_t> calls;
  float kept = 0, dropped = 1e6f;
};

float Record(void* user, int16_t (*)[64], uint32_t lastPos) {
  auto* r = static_cast<Recorder*>(user);
  r->calls.push_back(lastPos);
  return lastPos ? r->kept : r->dropped;
}

// Block 0 of an area carries class-1 coefficients (value +1) at the given scan indexes with the given
// savings; the other blocks are empty.
struct Fixture {
  Kivo2EncQuantArea qa{};
  Kivo2EncCoefSettings s{};
  Recorder rec;

  Fixture(const std::vector<std::pair<int, double>>& coefs, int value = 1) {
    qa.quantiser = 8;
    qa.dequantFactor = 4;
    qa.kind = kKivo2MatrixInter;
    Kivo2EncSetBlockLambda(&s, Record, &rec, 1.0, 1.0);
    s.quant = &qa;
    s.width = s.height = 64;
    for (int b = 0; b < 4; ++b) {
      s.blocks[b].count = 1;
      s.blocks[b].entry[0] = {0, 0, 0, 0.0, 0.0};
    }
    Kivo2EncCoefCandidates& list = s.blocks[0];
    list.count = 0;
    double sum = 0;
    for (auto it = coefs.rbegin(); it != coefs.rend(); ++it) {  // descending scan index
      const int c = Kivo2EncMagnitudeClass(uint32_t(value));
      qa.value[it->first][0] = int16_t(value);
      qa.cls[it->first][0] = uint8_t(c);
      qa.nonzero[0] |= uint64_t(1) << it->first;
      list.entry[list.count++] = {it->first, c + 1 + (c > 3 ? c - 3 : 0), c, it->second, sum};
      sum += it->second;
    }
    list.entry[list.count++] = {0, 0, 0, 0.0, sum};
    list.total = sum;
    list.margin = 0x1p-6;  // as the candidate lists of small savings carry
  }

  int Choose(Kivo2EncCoefChoice* result, int set = 0, float* dist = nullptr, double* cost = nullptr) {
    float d = 0;
    double c = 0;
    return Kivo2EncChooseCoefs(&s, result, dist ? dist : &d, cost ? cost : &c, set, false);
  }
};

uint64_t Bits(std::initializer_list<int> positions) {
  uint64_t m = 0;
  for (int p : positions) m |= uint64_t(1) << p;
  return m;
}

uint64_t Range(int from, int to) {
  uint64_t m = 0;
  for (int p = from; p <= to; ++p) m |= uint64_t(1) << p;
  return m;
}

// What keeping value for the weighted coefficient o saves, as the scan quantiser writes it (dequantised
// by a factor of 1).
float KeptGainOf(float o, int value) {
  const float e = float(value) - o;
  return o * o - e * e;
}

TEST(Kivo2CoefChoice, RunCostTables) {
  const Kivo2EncRunCostTable& r = Kivo2EncRunCosts();
  EXPECT_EQ(r[0][0], 1u);
  EXPECT_EQ(r[0][10], 9u);
  EXPECT_EQ(r[0][11], 15u);  // escape and six bits
  EXPECT_EQ(r[0][63], 15u);
  EXPECT_EQ(r[0][kKivo2RunCostEnd], 2u);
  EXPECT_EQ(r[0][kKivo2RunCostSeven], 5u);
  EXPECT_EQ(r[1][kKivo2RunCostEnd], 3u);
  EXPECT_EQ(r[1][kKivo2RunCostSeven], 6u);
  EXPECT_EQ(r[1][20], 13u);
}

// Each case: the coefficients of block 0, the run code set, the kept set and bits it must choose.
TEST(Kivo2CoefChoice, BlockChoices) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, double>> coefs;
    int set;
    uint64_t kept;
    uint32_t bits;
  };
  std::vector<std::pair<int, double>> fiveToTwelve, oneToSeven;
  for (int p = 5; p <= 12; ++p) fiveToTwelve.push_back({p, 50.0});
  for (int p = 1; p <= 7; ++p) oneToSeven.push_back({p, 50.0});
  // The top of 5..12 saving little: heading seven in a row it adds one bit (its value and the seven
  // symbol, less the six runs of 0 that would take the symbol's place).
  std::vector<std::pair<int, double>> cheapTopAbove = fiveToTwelve, cheapTopBelow = fiveToTwelve;
  cheapTopAbove.back().second = 1.1;
  cheapTopBelow.back().second = 0.9;
  const Case cases[] = {
      // A lone 1 at scan index 1 costs run 0, two bits and the end of block: 5 bits in set 0, 6 in set 1.
      {"lone 1 below its bits", {{1, 4.9}}, 0, 0, 0},
      {"lone 1 above its bits", {{1, 5.1}}, 0, Bits({1}), 5},
      {"lone 1 set 1 below", {{1, 5.9}}, 1, 0, 0},
      {"lone 1 set 1 above", {{1, 6.1}}, 1, Bits({1}), 6},
      // Indexes 5..12: run 4, one value, seven in a row with seven values, end of block.
      {"seven in a row", fiveToTwelve, 0, Range(5, 12), 9 + 2 + 5 + 7 * 2 + 2},
      {"seven from the start", oneToSeven, 0, Range(1, 7), 5 + 7 * 2 + 2},
      // Index 63 needs no end of block: escape with 62 in six bits, then the value.
      {"last index", {{63, 100.0}}, 0, Bits({63}), 15 + 2},
      // A cheap coefficient beyond a long gap is dropped while the one near the start stays.
      {"drop the far one", {{1, 50.0}, {40, 3.0}}, 0, Bits({1}), 5},
      // A top coefficient is kept as soon as it saves more than its value and its run below.
      {"top above its run and value", {{1, 50.0}, {3, 5.1}}, 0, Bits({1, 3}), 10},
      {"top below its run and value", {{1, 50.0}, {3, 4.9}}, 0, Bits({1}), 5},
      {"top heading seven, above", cheapTopAbove, 0, Range(5, 12), 32},
      {"top heading seven, below", cheapTopBelow, 0, Range(5, 11), 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.coefs);
    Kivo2EncCoefChoice result;
    const int bits = f.Choose(&result, c.set);
    EXPECT_EQ(result.kept[0], c.kept);
    EXPECT_EQ(result.bits[0], c.bits);
    EXPECT_EQ(uint32_t(bits), c.bits);
    EXPECT_EQ(result.count[0], uint32_t(__builtin_popcountll(c.kept)));
    const uint32_t flags = c.kept ? 1u | (c.set ? 1u << 16 : 0u) : 0u;
    EXPECT_EQ(result.flags, flags);
    if (c.kept) {
      EXPECT_EQ(Kivo2EncBlockBits(f.qa, 0, c.kept, c.set), c.bits);
    }
  }
}

// The cost pass lists block 0 from its first coefficient that a cheapest coding may keep: a top one is
// left out when it saves less than its value bits and the least run below it (at heading seven in a
// row, the seven symbol less six runs of 0 instead), never at scan index 63, and never when the
// savings are too large for the margin. The savings left out still count in the sums.
TEST(Kivo2CoefChoice, CostPassLeavesOutTheTopNoCodingKeeps) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, double>> coefs;  // scan index and saving of a value of 1
    int topListed;                              // 0: the DC entry alone
    uint64_t kept;                              // under set 0
  };
  std::vector<std::pair<int, double>> seven = {{5, 50.0}, {6, 50.0}, {7, 50.0}, {8, 50.0},
                                              {9, 50.0}, {10, 50.0}, {11, 50.0}};
  std::vector<std::pair<int, double>> sevenTopAbove = seven, sevenTopBelow = seven;
  sevenTopAbove.push_back({12, 1.1});  // heading seven in a row: 2 value bits + 5 - 6 runs of 0
  sevenTopBelow.push_back({12, 0.9});
  const Case cases[] = {
      {"heading seven, above", sevenTopAbove, 12, Range(5, 12)},
      {"heading seven, below", sevenTopBelow, 11, Range(5, 11)},
      {"one zero below, above", {{1, 50.0}, {3, 5.1}}, 3, Bits({1, 3})},  // 2 value bits + run 1 of 3
      {"one zero below, below", {{1, 50.0}, {3, 4.9}}, 1, Bits({1})},
      {"long gap, above", {{1, 50.0}, {40, 15.1}}, 40, Bits({1})},  // 2 + escape of at least 13
      {"long gap, below", {{1, 50.0}, {40, 14.9}}, 1, Bits({1})},
      {"everything", {{4, 2.0}, {9, 3.0}}, 0, 0},
      {"scan index 63", {{63, 0.1}}, 63, 0},
  };
  Recorder rec;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kivo2EncQuantArea qa{};
    qa.dequantFactor = 1;
    qa.kind = kKivo2MatrixInter;
    float gain[64][4] = {};
    double total = 0;
    for (auto it = c.coefs.rbegin(); it != c.coefs.rend(); ++it) {
      qa.value[it->first][0] = 1;
      qa.cls[it->first][0] = 1;
      qa.nonzero[0] |= uint64_t(1) << it->first;
      // Keeping 1 for o saves o^2 - (1 - o)^2 = 2o - 1.
      gain[it->first][0] = KeptGainOf(float((it->second + 1) / 2), 1);
      total += gain[it->first][0];
    }
    Kivo2EncCoefSettings s{};
    Kivo2EncSetBlockLambda(&s, Record, &rec, 1.0, 1.0);
    s.lambda = 1;
    Kivo2EncCoefCosts(&s, &qa, gain, 0, 0, 64, 64);
    const Kivo2EncCoefCandidates& list = s.blocks[0];
    EXPECT_EQ(list.entry[0].pos, c.topListed);
    EXPECT_NEAR(list.total, total, 1e-4);
    EXPECT_EQ(list.entry[list.count - 1].before, list.total);
    Kivo2EncCoefChoice result;
    float dist;
    double cost = 0;
    Kivo2EncChooseCoefs(&s, &result, &dist, &cost, 0, false);
    EXPECT_EQ(result.kept[0], c.kept);
  }
  // Savings too large for the margin: nothing is left out.
  Kivo2EncQuantArea qa{};
  qa.dequantFactor = 1;
  qa.kind = kKivo2MatrixInter;
  float gain[64][4] = {};
  qa.value[1][0] = 8192, qa.cls[1][0] = uint8_t(Kivo2EncMagnitudeClass(8192));  // saves -2^26 at o = 0
  gain[1][0] = KeptGainOf(0.0f, 8192);
  qa.value[30][0] = 1, qa.cls[30][0] = 1, gain[30][0] = KeptGainOf(0.75f, 1);  // saves 0.5
  qa.nonzero[0] = Bits({1, 30});
  Kivo2EncCoefSettings s{};
  Kivo2EncSetBlockLambda(&s, Record, &rec, 1.0, 1.0);
  s.lambda = 1;
  Kivo2EncCoefCosts(&s, &qa, gain, 0, 0, 64, 64);
  EXPECT_EQ(s.blocks[0].count, 3);
  EXPECT_EQ(s.blocks[0].entry[0].pos, 30);
  qa.value[1][0] = 1, qa.cls[1][0] = 1, gain[1][0] = KeptGainOf(0.0f, 1);
  Kivo2EncCoefCosts(&s, &qa, gain, 0, 0, 64, 64);
  EXPECT_EQ(s.blocks[0].count, 1);
}

// Whether the area is also rebuilt with every coefficient dropped, and which rebuild stays.
TEST(Kivo2CoefChoice, DropAllComparison) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, double>> coefs;
    float keptDistortion, droppedDistortion;
    std::vector<uint32_t> calls;
    int bits;
  };
  const Case cases[] = {
      {"index 1 and 2, keeping wins", {{1, 50}, {2, 50}}, 0, 100, {0, 2}, 1 + 2 + 1 + 2 + 2},
      {"index 1 and 2, dropping wins", {{1, 50}, {2, 50}}, 100, 0, {0, 2, 0}, 0},
      {"index 3 is never compared", {{3, 50}}, 100, 0, {3}, 4 + 2 + 2},
      // The DC-only rebuild is both codings when nothing is kept: it is made once.
      {"nothing kept", {{1, 1.0}, {2, 1.0}}, 0, 100, {0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.coefs);
    f.rec.kept = c.keptDistortion, f.rec.dropped = c.droppedDistortion;
    Kivo2EncCoefChoice result;
    float dist = -1;
    double cost = 0;
    EXPECT_EQ(f.Choose(&result, 0, &dist, &cost), c.bits);
    EXPECT_EQ(f.rec.calls, c.calls);
    EXPECT_EQ(dist, c.bits ? c.keptDistortion : c.droppedDistortion);
    EXPECT_DOUBLE_EQ(cost, (c.bits ? c.keptDistortion : c.droppedDistortion) + c.bits);
    if (!c.bits) {
      EXPECT_EQ(result.flags, 0u);
    }
  }
}

// The call for set 1 takes set 0's rebuild without one of its own when both sets keep the same
// coefficients (or nothing) and settle alike between keeping them and dropping everything; its
// distortion and cost are those of a call for set 1 alone, and otherwise it leaves the same rebuild last.
TEST(Kivo2CoefChoice, SetOneTakesTheRebuildOfSetZero) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, double>> coefs;
    float dropped;
    bool afterSetZero, takes;
  };
  // Keeping indexes 1 and 2 costs 8 bits under set 0 and 9 under set 1 (a longer end of block).
  const Case cases[] = {
      {"nothing kept, after set 0", {{1, 1.0}, {2, 1.0}}, 100, true, true},
      {"nothing kept, alone", {{1, 1.0}, {2, 1.0}}, 100, false, false},
      {"same kept, after set 0", {{1, 50}, {2, 50}}, 100, true, true},
      {"same kept, set 1 drops everything", {{1, 50}, {2, 50}}, 8.5f, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture alone(c.coefs), f(c.coefs);
    alone.rec.dropped = f.rec.dropped = c.dropped;
    Kivo2EncCoefChoice result, wantResult;
    float wantDist = -1, dist = -1;
    double wantCost = 0, cost = 0;
    const int wantBits = alone.Choose(&wantResult, 1, &wantDist, &wantCost);
    if (c.afterSetZero) f.Choose(&result, 0);
    f.rec.calls.clear();
    EXPECT_EQ(f.Choose(&result, 1, &dist, &cost), wantBits);
    EXPECT_EQ(std::memcmp(&result, &wantResult, sizeof result), 0);
    EXPECT_EQ(f.s.tookSetZero, c.takes);
    EXPECT_EQ(f.rec.calls.empty(), c.takes);
    if (!c.takes) {
      EXPECT_EQ(f.rec.calls.back(), alone.rec.calls.back());
    }
    EXPECT_EQ(dist, wantDist);
    EXPECT_EQ(cost, wantCost);
  }
}

TEST(Kivo2CoefChoice, AreaOutsideThePictureCostsNothing) {
  for (bool skip : {false, true}) {
    Fixture f({{1, 50}, {9, 50}});
    f.s.areaX = skip ? 0 : 64;  // the visible width is 64
    Kivo2EncCoefChoice result;
    float dist = -1;
    double cost = 7;
    EXPECT_EQ(Kivo2EncChooseCoefs(&f.s, &result, &dist, &cost, 0, skip), 0);
    EXPECT_EQ(dist, 0);
    EXPECT_EQ(cost, 7);
    EXPECT_EQ(f.rec.calls, std::vector<uint32_t>{0});  // one DC-only rebuild
    EXPECT_EQ(result.flags, 0u);
    EXPECT_EQ(result.kept[0], 0u);
  }
}

// On real quantised areas the programme's bits are exactly what the block coder spends, in both run
// code sets, and only nonzero coefficients are kept. Blocks beyond the visible picture save nothing.
TEST(Kivo2CoefChoice, BitsMatchTheBlockCoder) {
  std::mt19937 rng(7);
  Recorder rec;
  int kept = 0, seven = 0;
  for (int trial = 0; trial < 400; ++trial) {
    Kivo2EncFloatArea area;
    const int texture = int(rng() % 4);
    for (int k = 0; k < 64; ++k)
      for (int lane = 0; lane < 4; ++lane) {
        const float amp = texture == 3 ? 60.0f : 200.0f / float(1 + (k >> 3) + (k & 7));
        area.v[k][lane] = std::uniform_real_distribution<float>(-amp, amp)(rng);
      }
    const Kivo2MatrixSet kind = Kivo2MatrixSet(rng() % 3);
    Kivo2EncScanArea scan;
    Kivo2EncWeighArea(&scan, area, kind);
    Kivo2EncQuantArea qa{};
    float gain[64][4];
    Kivo2EncQuantiseScan(&qa, gain, scan, int(rng() % 37), kind);
    Kivo2EncCoefSettings s{};
    Kivo2EncSetBlockLambda(&s, Record, &rec, 0.2 + (rng() % 100) * 0.05, 1.0);
    const int width = trial % 5 == 0 ? 8 : 64;
    Kivo2EncCoefCosts(&s, &qa, gain, 0, 0, width, 64);
    if (width == 8) {
      for (int i = 0; i < s.blocks[1].count; ++i) ASSERT_EQ(s.blocks[1].entry[i].saving, 0.0);
    }
    for (int set = 0; set < 2; ++set) {
      Kivo2EncCoefChoice result;
      float dist;
      double cost = 0;
      Kivo2EncChooseCoefs(&s, &result, &dist, &cost, set, false);
      for (int b = 0; b < 4; ++b) {
        ASSERT_EQ(result.kept[b] & ~qa.nonzero[b], 0u);
        if (!result.kept[b]) continue;
        ++kept;
        for (int p = 1; p + 6 < 64; ++p) seven += (result.kept[b] >> p & 0x7F) == 0x7F;
        ASSERT_EQ(result.bits[b], Kivo2EncBlockBits(qa, b, result.kept[b], set)) << "trial " << trial;
      }
    }
  }
  EXPECT_GT(kept, 200);
  EXPECT_GT(seven, 10);
}

// ---- Distortion ---------------------------------------------------------------------------------

struct Area16 {
  uint8_t px[16 * 16];
  uint8_t& at(int x, int y) { return px[16 * y + x]; }
};

Area16 Flat(uint8_t v) {
  Area16 a;
  std::memset(a.px, v, sizeof a.px);
  return a;
}

TEST(Kivo2BlockDistortion, StepSadIgnoresOneLevelSteps) {
  const Kivo2EncKernelTable& k = Kivo2EncKernels();
  static constexpr uint8_t kAll[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const Area16 src = Flat(100);
  {
    SCOPED_TRACE("isolated +1 steps, corners included");
    Area16 rec = src;
    for (auto [x, y] : {std::pair{0, 0}, {15, 15}, {5, 5}, {6, 5}, {10, 2}, {0, 9}}) rec.at(x, y) = 101;
    uint32_t largest = 9;
    EXPECT_EQ(k.stepSad16(&largest, rec.px, src.px, 16, 16, kAll, kAll), 0u);
    EXPECT_EQ(largest, 0u);
  }
  {
    SCOPED_TRACE("a step with fewer than two equal neighbours counts");
    Area16 rec = src;
    for (auto [x, y] : {std::pair{5, 5}, {4, 5}, {6, 5}, {5, 4}}) rec.at(x, y) = 101;  // (5,5): one equal neighbour
    uint32_t largest = 0;
    EXPECT_EQ(k.stepSad16(&largest, rec.px, src.px, 16, 16, kAll, kAll), 1u);
    EXPECT_EQ(largest, 1u);
  }
  {
    SCOPED_TRACE("masked: invisible pixels add nothing");
    Area16 rec = src, vis = Flat(255);
    rec.at(3, 3) = 0;  // invisible, difference 100
    vis.at(3, 3) = 0;
    rec.at(8, 12) = 110;  // visible, difference 10
    uint32_t largest = 0;
    EXPECT_EQ(k.stepSad16Masked(&largest, rec.px, src.px, 16, 16, vis.px, kAll, kAll), 10u);
    EXPECT_EQ(largest, 10u);
  }
}

TEST(Kivo2BlockDistortion, TextureTermWeight) {
  Kivo2EncDistortionSource mb{};
  const Area16 rec = Flat(50);  // flat: its activity beyond the DC is 0
  for (int b = 0; b < 4; ++b) mb.activity[0][0][b] = 100;  // textured source: T = 400
  struct Case {
    uint32_t sad;
    float want;
  };
  const Case cases[] = {{199, 199 + 7}, {200, 200 + 7}, {600, 600 + 7 + 0.5f * 0.0625f * 400}, {1000, 1000 + 7 + 25},
                        {5000, 5000 + 7 + 25}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(Kivo2EncTextureTerm(c.sad, 7, rec.px, 16, mb, 0, 0), c.want) << "sad " << c.sad;
  }
}

// An activity record hands the texture term the reconstruction's block activities, or receives them
// once the term works them out; below the SAD of 200 the term leaves it alone.
TEST(Kivo2BlockDistortion, TextureTermActivityRecord) {
  Kivo2EncDistortionSource mb{};
  const Area16 rec = Flat(50);
  for (int b = 0; b < 4; ++b) mb.activity[0][0][b] = 100;
  Kivo2EncReconActivity record{};
  EXPECT_FLOAT_EQ(Kivo2EncTextureTerm(199, 7, rec.px, 16, mb, 0, 0, &record), 199 + 7);
  EXPECT_FALSE(record.known);
  EXPECT_FLOAT_EQ(Kivo2EncTextureTerm(1000, 7, rec.px, 16, mb, 0, 0, &record), 1000 + 7 + 25);
  EXPECT_TRUE(record.known);
  for (int b = 0; b < 4; ++b) EXPECT_EQ(record.block[b], 0) << "block " << b;
  // Known activities equal to the source's: no texture term, whatever the pixels.
  record = {true, {100, 100, 100, 100}};
  EXPECT_FLOAT_EQ(Kivo2EncTextureTerm(1000, 7, rec.px, 16, mb, 0, 0, &record), 1000 + 7);
}

// The distortion functions pick the source sub-area, the row masks of the edge flags and the
// visibility plane.
TEST(Kivo2BlockDistortion, EdgeFlagsAndMasks) {
  std::vector<uint8_t> luma(32 * 32, 80), chroma(16 * 16, 80), vis(32 * 32, 255);
  Kivo2EncDistortionSource mb{};
  mb.src[0] = luma.data(), mb.src[1] = chroma.data(), mb.src[3] = luma.data();
  mb.vis[0] = vis.data();
  Area16 rec = Flat(80);
  rec.at(2, 2) = 90;   // top-left 8x8 part
  rec.at(12, 3) = 95;  // top-right part
  Kivo2EncSourceActivity(&mb, 0, 32);
  Kivo2EncSourceActivity(&mb, 1, 16);
  EXPECT_FLOAT_EQ(Kivo2EncDistortion(rec.px, 16, mb, 0, 32, 1), 25 + 15);
  mb.edgeFlags = 2;  // luma quarter 1 outside
  EXPECT_FLOAT_EQ(Kivo2EncDistortion(rec.px, 16, mb, 0, 32, 1), 0);
  EXPECT_FLOAT_EQ(Kivo2EncDistortion(rec.px, 16, mb, 0, 32, 0), 25 + 15);
  // Chroma: quarter 1 outside drops the right eight columns of the top rows.
  EXPECT_FLOAT_EQ(Kivo2EncDistortion(rec.px, 16, mb, 1, 16, 0), 10 + 10);
  mb.edgeFlags = 1;  // quarter 0 outside: the left columns of the top rows
  EXPECT_FLOAT_EQ(Kivo2EncDistortion(rec.px, 16, mb, 1, 16, 0), 15 + 15);
  // Alpha always counts every pixel; the masked luma weighs by visibility.
  EXPECT_FLOAT_EQ(Kivo2EncDistortion(rec.px, 16, mb, 3, 32, 0), 25 + 15);
  mb.edgeFlags = 0;
  vis[32 * 2 + 2] = 0;
  EXPECT_FLOAT_EQ(Kivo2EncDistortionMasked(rec.px, 16, mb, 0, 32, 0), 15 + 15);
  vis.assign(vis.size(), 0);
  EXPECT_FLOAT_EQ(Kivo2EncDistortionMasked(rec.px, 16, mb, 0, 32, 0), 0);
  EXPECT_FLOAT_EQ(Kivo2EncDistortionMasked(rec.px, 16, mb, 3, 32, 0), 25 + 15);  // alpha is never masked
}

}  // namespace
