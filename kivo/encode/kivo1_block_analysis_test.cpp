// Block analysis of the first-generation encoder: the option lists of telling blocks, the motion
// search's order, the reductions, and the same records on one thread and on all.
#include "kivo/encode/kivo1_block_analysis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/job_pool.h"

namespace {

// The colour estimate is pinned to 1000 after initialisation, so the expected cost of a fill is a
// plain sum, 1000 plus the block-type estimate.
Kivo1EncCostModel Model() {
  Kivo1EncCostModel m{};
  Kivo1EncInitCostModel(&m, 0);
  m.estimates[kKivo1EstColour] = 1000;
  return m;
}

// Null references stand for a key frame, which leaves the flat block neither skip nor inter
// options. An exact fill then makes every dearer option pointless, so the reduced list has one
// entry.
TEST(Kivo1BlockAnalysis, TellingBlocksGetTheirOneOption) {
  const Kivo1EncCostModel model = Model();
  std::vector<uint8_t> flat(64, 90), ref(64, 90);
  Kivo1EncBlockRecord r{};
  Kivo1EncBlockCandidates(&r, flat.data(), nullptr, nullptr, 8, model);
  ASSERT_EQ(r.count, 1) << "a flat key-frame block";
  EXPECT_EQ(r.kinds[0], kKivo1EncFill);
  EXPECT_EQ(r.params[0], 90);
  EXPECT_EQ(r.distortions[0], 0);
  EXPECT_EQ(r.costs[0], 1000 + model.estimates[kKivo1EstType]);

  std::vector<uint8_t> busy(64);
  // Since 37 is odd, the 64 products are all different modulo 256: no single colour or pair of
  // colours reproduces the block, and only the equal reference gives a cheap exact option.
  for (int i = 0; i < 64; ++i) busy[i] = ref[i] = uint8_t(i * 37);
  Kivo1EncBlockCandidates(&r, busy.data(), ref.data(), ref.data(), 8, model);
  ASSERT_EQ(r.count, 1) << "a block equal to the reference";
  EXPECT_EQ(r.kinds[0], kKivo1EncSkip);
  EXPECT_EQ(r.costs[0], model.estimates[kKivo1EstType]);
  EXPECT_EQ(r.costs[0], 435) << "the first Y block-type estimate";

  // A busy block keeps a convex chain: costs rise, distortions fall, ending at the raw block.
  Kivo1EncBlockCandidates(&r, busy.data(), nullptr, nullptr, 8, model);
  // Checked before the loop, because a list of one entry would pass the pairwise comparisons
  // without testing anything.
  ASSERT_GT(r.count, 1);
  for (int i = 1; i < r.count; ++i) {
    EXPECT_GT(r.costs[i], r.costs[i - 1]);
    EXPECT_LT(r.distortions[i], r.distortions[i - 1]);
  }
  EXPECT_EQ(r.distortions[r.count - 1], 0);
}

TEST(Kivo1BlockAnalysis, NoIntraOptionWithoutAcCoefficients) {
  std::vector<uint8_t> block(64, 100);
  // One pixel a single step above flat already loses its AC coefficients at quantiser 0, so the
  // builder stops before adding an option. The step of 100 below survives at least that quantiser.
  block[27] = 101;
  Kivo1EncCandidate c[16];
  EXPECT_EQ(Kivo1EncIntraCandidates(c, block.data(), Model(), nullptr, 0), 0);
  block[27] = 200;
  EXPECT_GT(Kivo1EncIntraCandidates(c, block.data(), Model(), nullptr, 0), 0);
}

TEST(Kivo1BlockAnalysis, MotionSearchOrderAndRange) {
  const uint32_t w = 48, h = 48;
  std::vector<uint8_t> source(w * h, 0), reference(w * h, 0);
  // At offset 0 the block's last row, 23, meets zeros in the reference and leaves a SAD of 8 x 100
  // = 800. Offset -3 covers rows 13 to 20 and matches exactly.
  for (uint32_t y = 16; y < 24; ++y)
    for (uint32_t x = 16; x < 24; ++x) source[y * w + x] = 100;
  // Rows 13 to 22 of the block's columns match at y offsets -3, -2 and -1; -3 is visited first.
  for (uint32_t y = 13; y < 23; ++y)
    for (uint32_t x = 16; x < 24; ++x) reference[y * w + x] = 100;
  Kivo1EncBlockRecord r{};
  Kivo1EncMotionSearch(&r, source.data(), reference.data(), w, h, 16, 16);
  EXPECT_EQ(r.mvx, 0);
  EXPECT_EQ(r.mvy, -3);

  // The top-left block searches only from 0 upward: its best match lies at (+5, +3).
  std::mt19937 rng(3);
  // Noise makes an accidental second match very unlikely, and the fixed seed keeps the outcome
  // repeatable. The match's x offset, 5, is no multiple of 4, so finding it does not end the
  // search.
  for (auto& v : reference) v = uint8_t(rng());
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) source[y * w + x] = reference[(y + 3) * w + x + 5];
  Kivo1EncMotionSearch(&r, source.data(), reference.data(), w, h, 0, 0);
  EXPECT_EQ(r.mvx, 5);
  EXPECT_EQ(r.mvy, 3);
  // The bottom-right block stays inside the plane.
  Kivo1EncMotionSearch(&r, source.data(), reference.data(), w, h, 40, 40);
  // The block ends at 40 + 8 = 48, the plane's edge, so a positive offset on either axis would
  // read outside.
  EXPECT_LE(r.mvx, 0);
  EXPECT_LE(r.mvy, 0);
}

TEST(Kivo1BlockAnalysis, UnitEqualToTheReferenceHasNoOptions) {
  std::vector<uint8_t> source(16 * 16), reference(16 * 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) source[y * 16 + x] = reference[y * 16 + x] = uint8_t((y / 2) * 20 + (x / 2) * 3);
  Kivo1EncBlockRecord r{};
  // A stale count shows that the call really stores 0 and does not just leave the record alone.
  r.count = 5;
  Kivo1EncScaledCandidates(&r, source.data(), reference.data(), 16, Model());
  EXPECT_EQ(r.count, 0);
  // One changed pixel, at row 1 and column 1, is enough to end the equality and bring options
  // back.
  reference[17] ^= 1;
  Kivo1EncScaledCandidates(&r, source.data(), reference.data(), 16, Model());
  EXPECT_GT(r.count, 0);
  EXPECT_LE(r.count, 31);
}

TEST(Kivo1BlockAnalysis, Reductions) {
  auto costs = [](const Kivo1EncCandidate* c, int n) {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < n; ++i) out.emplace_back(c[i].cost, c[i].distortion);
    return out;
  };
  // Option (15, 200) costs more than (10, 100) and is worse, so both reductions drop it. The line
  // from (20, 50) to (40, 0) passes 25 at cost 30, so (30, 45) lies above the hull but stays in
  // the Pareto chain.
  Kivo1EncCandidate c[] = {{20, 50, 0, 0}, {10, 100, 0, 0}, {30, 45, 0, 0}, {40, 0, 0, 0}, {15, 200, 0, 0}};
  Kivo1EncCandidate p[5];
  // The reductions work in place, so the second one needs its own copy of the unsorted input.
  std::memcpy(p, c, sizeof c);
  const std::vector<std::pair<int, int>> hull = {{10, 100}, {20, 50}, {40, 0}};
  EXPECT_EQ(costs(c, Kivo1EncHullCandidates(c, 5)), hull);
  const std::vector<std::pair<int, int>> chain = {{10, 100}, {20, 50}, {30, 45}, {40, 0}};
  EXPECT_EQ(costs(p, Kivo1EncParetoCandidates(p, 5)), chain);

  Kivo1EncCandidate many[40];
  // Each cost equals its index, so the costs left after thinning tell which entries were picked:
  // entry i comes from i x 39 / 31 rounded down, for example 16 gives 20, and both ends survive.
  for (int i = 0; i < 40; ++i) many[i] = {i, 40 - i, 0, 0};
  ASSERT_EQ(Kivo1EncThinCandidates(many, 40, 32), 32);
  EXPECT_EQ(many[0].cost, 0);
  EXPECT_EQ(many[1].cost, 39 / 31);
  EXPECT_EQ(many[16].cost, 39 * 16 / 31);
  EXPECT_EQ(many[31].cost, 39);
}

TEST(Kivo1BlockAnalysis, OneThreadAndAllGiveTheSameRecords) {
  const uint32_t w = 160, h = 96;
  std::mt19937 rng(5);
  std::vector<uint8_t> source(w * h), reference(w * h);
  for (uint32_t i = 0; i < w * h; ++i) {
    source[i] = uint8_t((i % w) * 2 + (i / w) + rng() % 12);
    reference[i] = uint8_t(source[(i + 3 * w + 2) % (w * h)] + rng() % 3);
  }
  const Kivo1EncCostModel model = Model();
  auto analyse = [&](bool key) {
    std::vector<Kivo1EncBlockRecord> blocks((w / 8) * (h / 8)), units((w / 16) * (h / 16));
    // Records are compared as raw bytes, so anything the analysis leaves unwritten, padding
    // included, must start out equal.
    std::memset(blocks.data(), 0, blocks.size() * sizeof blocks[0]);
    std::memset(units.data(), 0, units.size() * sizeof units[0]);
    Kivo1EncAnalysePlane(blocks.data(), source.data(), reference.data(), w, h, key, &model);
    Kivo1EncAnalyseHighPlane(units.data(), source.data(), reference.data(), w, h, key, &model);
    const size_t blockBytes = blocks.size() * sizeof blocks[0], unitBytes = units.size() * sizeof units[0];
    std::vector<uint8_t> bytes(blockBytes + unitBytes);
    std::memcpy(bytes.data(), blocks.data(), blockBytes);
    std::memcpy(bytes.data() + blockBytes, units.data(), unitBytes);
    return bytes;
  };
  for (bool key : {false, true}) {
    // The single-worker result is the baseline. The former limit is put back before the repeated
    // runs, which give different interleavings of the tasks a chance to show up as differing
    // records.
    const uint32_t before = JobsSetWorkerLimit(1);
    const auto one = analyse(key);
    JobsSetWorkerLimit(before);
    for (int run = 0; run < 4; ++run) EXPECT_EQ(analyse(key), one) << "key " << key << " run " << run;
  }
}

}  // namespace
