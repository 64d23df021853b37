// Bandwidth allocation and the resolution merge of the first-generation encoder.
#include "kivo/encode/kivo1_allocate.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace {

// A record with options of (cost, distortion), cheapest first.
Kivo1EncBlockRecord Record(std::initializer_list<std::pair<int32_t, int32_t>> options, uint8_t kind = kKivo1EncFill) {
  Kivo1EncBlockRecord r{};
  for (auto [cost, distortion] : options) {
    // Kinds and parameters count upwards with the index, so a test can tell which option was
    // copied into the chosen fields.
    r.kinds[r.count] = uint8_t(kind + r.count);
    r.params[r.count] = uint16_t(r.count);
    r.costs[r.count] = cost;
    r.distortions[r.count] = distortion;
    r.count++;
  }
  return r;
}

std::vector<int> Chosen(const std::vector<Kivo1EncBlockRecord>& records) {
  std::vector<int> out;
  for (const auto& r : records) out.push_back(r.chosen);
  return out;
}

TEST(Kivo1Allocate, TargetsAndLambda) {
  // The cheapest options cost 350 together. The upgrades save about 0.98 and 0.19 per unit of cost
  // in the first record and 29.3 in the second; the third has none.
  const std::vector<Kivo1EncBlockRecord> base = {Record({{100, 9000}, {4196, 5000}, {30000, 0}}),
                                                 Record({{200, 70000}, {2248, 10000}}), Record({{50, 10}})};
  struct Case {
    const char* name;
    uint32_t target;
    double lambda;
    std::vector<int> chosen;
  };
  // With one byte, 2048 - 350 = 1698 remains. The second record's upgrade costs 2048 and leaves
  // -350, outside the tolerance of 204, so the loop ends. A target of 2,097,153 gives 2^32 + 2048,
  // whose low 32 bits alone would look like one byte.
  const Case cases[] = {
      {"target 0 keeps the cheapest", 0, 0, {0, 0, 0}},
      {"one byte buys the steepest upgrade", 1, 0, {0, 1, 0}},
      {"an overshoot within the tolerance still takes large savings", 3, 0, {2, 1, 0}},
      {"1,048,576 bytes set no limit", 1048576, 0, {2, 1, 0}},
      {"a product past 32 bits is no small target", 2097153, 0, {2, 1, 0}},
      {"quality mode takes what is worth lambda", 0, 0.5, {1, 1, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Allocation writes into the records, so each case starts from a fresh copy.
    auto records = base;
    Kivo1EncAllocate(records.data(), uint32_t(records.size()), k.target, k.lambda);
    EXPECT_EQ(Chosen(records), k.chosen);
    for (const auto& r : records) {
      EXPECT_EQ(r.chosenKind, r.kinds[r.chosen]);
      EXPECT_EQ(r.chosenCost, r.costs[r.chosen]);
      EXPECT_EQ(r.chosenDistortion, r.distortions[r.chosen]);
      EXPECT_EQ(r.chosenParam, r.params[r.chosen]);
    }
  }
  // With lambda 0.004 an upgrade saving 10 per 1/256 bit is taken, one saving 0.003 is not.
  std::vector<Kivo1EncBlockRecord> pair = {Record({{0, 1000}, {100, 0}}), Record({{0, 3}, {1000, 0}})};
  Kivo1EncAllocate(pair.data(), 2, 0, 0.004);
  EXPECT_EQ(Chosen(pair), (std::vector<int>{1, 0}));
}

TEST(Kivo1Allocate, MergeTakesTheUncoveredBlocksOffTheBudget) {
  // 25 x 17 blocks: 12 x 8 units; one block column and one block row, 41 blocks, stay uncovered and
  // cost one byte each. Every unit may stay scaled (100) or keep its four blocks (8192 more).
  const uint32_t width = 200, height = 136, bw = 25, bh = 17, units = 12 * 8;
  // Target 61 less 41 leaves 20 bytes, or 40,960, and the 96 units at 100 each bring it to 31,360.
  // Keeping costs 8092 more per unit, so the fourth purchase ends at -1008. That is within the
  // tolerance of 4096, but a saving of 1000 is too small to go on. Target 62 still has 1040 after
  // four and buys a fifth.
  for (auto [target, upgrades] : {std::pair{61u, 4}, std::pair{62u, 5}, std::pair{41u, 0}}) {
    SCOPED_TRACE(target);
    std::vector<Kivo1EncBlockRecord> blocks(bw * bh), unitRecords(units);
    // The merge reads only the chosen fields of the blocks, so they need no option lists.
    for (auto& b : blocks) b.chosenCost = 2048, b.chosenDistortion = 1000, b.chosenKind = kKivo1EncIntra;
    for (auto& u : unitRecords) u = Record({{100, 5000}}, kKivo1EncFill);
    Kivo1EncMergeResolutions(blocks.data(), unitRecords.data(), width, height, 8, 8, 0, target, 0);
    int kept = 0;
    for (uint32_t v = 0; v < 8; ++v)
      for (uint32_t u = 0; u < 12; ++u) {
        const Kivo1EncBlockRecord* top = &blocks[2 * v * bw + 2 * u];
        // A scaled unit overwrites the kind at its top-left, so an intra kind there means that the
        // unit kept its blocks.
        if (top->chosenKind == kKivo1EncIntra) {
          kept++;
          EXPECT_EQ(top[1].chosenKind, kKivo1EncIntra);
          continue;
        }
        EXPECT_EQ(top[0].chosenKind, kKivo1EncScaled);
        EXPECT_EQ(top[1].chosenKind, kKivo1EncFill) << "the sub-kind";
        EXPECT_EQ(top[bw].chosenKind, kKivo1EncScaled);
        EXPECT_EQ(top[bw + 1].chosenKind, kKivo1EncScaled);
      }
    EXPECT_EQ(kept, upgrades);
    // Column 24 lies beyond the 2 x 12 columns that the units cover.
    EXPECT_EQ(blocks[bw - 1].chosenKind, kKivo1EncIntra) << "uncovered";
  }
}

TEST(Kivo1Allocate, UnitWithOnlyTheFourBlockOptionStaysFourBlocks) {
  // The unit record starts without options, as the analysis leaves it when the upscaled half-size
  // picture equals the reference.
  std::vector<Kivo1EncBlockRecord> blocks(4), unit(1);
  for (auto& b : blocks) b.chosenCost = 500, b.chosenKind = kKivo1EncPattern;
  // The keep option lands at index 0, so even a unit that came in empty takes part in the
  // allocation.
  Kivo1EncMergeResolutions(blocks.data(), unit.data(), 16, 16, 8, 8, 0, 1000, 0);
  EXPECT_EQ(unit[0].count, 1);
  EXPECT_EQ(unit[0].chosenKind, kKivo1EncKeepBlocks);
  for (const auto& b : blocks) EXPECT_EQ(b.chosenKind, kKivo1EncPattern);
}

}  // namespace
