#include "kivo/encode/kivo1_code_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "kivo/decode/kivo1_code_trees.h"
#include "kivo/encode/testing/kivo2_test_bit_reader.h"

namespace {

struct Choice {
  uint64_t cost;
  uint8_t lengths[16];
  uint8_t patterns[16];
  std::string bits;
};

Choice Choose(const uint32_t counts[16]) {
  TestStream s;
  Choice c;
  c.cost = Kivo1EncWriteCodeTable(&s.w, counts, c.lengths, c.patterns);
  c.bits = s.Bits();
  return c;
}

uint32_t TableOf(const Choice& c) {
  uint32_t t = 0;
  for (int i = 0; i < 4; ++i) t |= uint32_t(c.bits[i] - '0') << i;
  return t;
}

TEST(Kivo1CodeTables, EveryTableIsACompletePrefixCode) {
  for (uint32_t t = 0; t < kKivo1EncTables; ++t) {
    double kraft = 0;
    for (uint32_t j = 0; j < 16; ++j) {
      kraft += 1.0 / (1 << kKivo1EncCodeLengths[t][j]);
      for (uint32_t k = 0; k < 16; ++k) {
        if (k == j || kKivo1EncCodeLengths[t][k] < kKivo1EncCodeLengths[t][j]) continue;
        const uint32_t mask = (1u << kKivo1EncCodeLengths[t][j]) - 1;
        EXPECT_NE(kKivo1EncCodePatterns[t][k] & mask, kKivo1EncCodePatterns[t][j]) << t << " " << j << " " << k;
      }
    }
    EXPECT_EQ(kraft, 1.0) << t;
  }
}

// The decoder's tables against the writer's (code lengths and patterns written least significant bit
// first): every code decodes to its symbol and consumes its length, and the codes
// fill the whole index space.
TEST(Kivo1CodeTables, AgreeWithTheWritersTables) {
  for (uint32_t t = 0; t < kKivo1CodeTables; ++t) {
    const Kivo1CodeTable& table = Kivo1CodeTables()[t];
    uint32_t longest = 0;
    for (uint8_t len : kKivo1EncCodeLengths[t]) longest = std::max<uint32_t>(longest, len);
    ASSERT_EQ(table.longest, longest) << "table " << t;
    uint32_t covered = 0;
    for (uint32_t s = 0; s < 16; ++s) {
      const uint32_t len = kKivo1EncCodeLengths[t][s];
      covered += 1u << (longest - len);
      for (uint32_t rest = 0; rest < (1u << (longest - len)); ++rest) {
        const uint8_t entry = table.entries[kKivo1EncCodePatterns[t][s] | rest << len];
        ASSERT_EQ(entry, len << 4 | s) << "table " << t << " symbol " << s;
      }
    }
    EXPECT_EQ(covered, 1u << longest) << "table " << t << " is complete";
  }
}

TEST(Kivo1CodeTables, AnAllZeroHistogramIsTableZeroInFourZeroBits) {
  const uint32_t counts[16] = {};
  const Choice c = Choose(counts);
  EXPECT_EQ(c.bits, "0000");
  EXPECT_EQ(c.cost, 0u);
  for (uint8_t s = 0; s < 16; ++s) {
    EXPECT_EQ(c.lengths[s], 4);
    EXPECT_EQ(c.patterns[s], s);
  }
}

TEST(Kivo1CodeTables, CountsFallingWithTheSymbolMergeWithZeroBitsOnly) {
  // Symbols in increasing order already carry non-decreasing keys: every level of the merge form
  // writes only 0 bits and keeps the order.
  for (uint32_t table = 1; table < kKivo1EncTables; ++table) {
    Kivo1EncKeyed runs[2][16];
    for (uint8_t s = 0; s < 16; ++s) runs[0][s] = {kKivo1EncCodeLengths[table][s], s};
    Kivo1EncHeader bits{};
    for (uint32_t level = 0, cur = 0; level < 4; ++level, cur ^= 1) {
      const uint32_t run = 1u << level;
      for (uint32_t at = 0; at < 16; at += 2 * run)
        Kivo1EncMergeBits(&runs[cur ^ 1][at], &runs[cur][at], &runs[cur][at + run], run, &bits);
    }
    EXPECT_EQ(bits.bits, 0u) << table;
    EXPECT_GE(bits.count, 15u) << table;
    for (uint8_t s = 0; s < 16; ++s) EXPECT_EQ(runs[0][s].symbol, s) << table;
  }
}

TEST(Kivo1CodeTables, MergeTakesTheLaterRunOnSmallerKeysOrFewerLeft) {
  const Kivo1EncKeyed a[2] = {{3, 0}, {5, 1}};
  const Kivo1EncKeyed b[2] = {{3, 2}, {4, 3}};
  Kivo1EncKeyed out[4];
  Kivo1EncHeader bits{};
  Kivo1EncMergeBits(out, a, b, 2, &bits);
  // 3 vs 3 (equal left): a; 5 vs 3: b; 5 vs 4: b; then a's rest without a bit.
  EXPECT_EQ(bits.count, 3u);
  EXPECT_EQ(bits.bits, 0b110u);
  EXPECT_EQ(out[0].symbol, 0);
  EXPECT_EQ(out[1].symbol, 2);
  EXPECT_EQ(out[2].symbol, 3);
  EXPECT_EQ(out[3].symbol, 1);
  const Kivo1EncKeyed c[2] = {{2, 4}, {2, 5}};
  const Kivo1EncKeyed d[2] = {{2, 6}, {9, 7}};
  bits = {};
  Kivo1EncMergeBits(out, c, d, 2, &bits);
  // 2 vs 2 equal left: a; 2 vs 2 with b having more left: a; then b copied.
  EXPECT_EQ(bits.count, 2u);
  EXPECT_EQ(bits.bits, 0u);
}

TEST(Kivo1CodeTables, TiesPreferTheLowerTable) {
  // One symbol only: tables 1, 7, 8, 9, 11, 13 and 14 all give it a 1-bit code and cost the same;
  // the lowest is taken. A list of one (100 + 7) is strictly cheaper than any merge bringing symbol
  // 9 to the front.
  uint32_t counts[16] = {};
  counts[9] = 100;
  const Choice c = Choose(counts);
  EXPECT_EQ(TableOf(c), 1u);
  EXPECT_EQ(c.lengths[9], 1);
  EXPECT_EQ(c.cost, 107u);
  EXPECT_EQ(c.bits.substr(4), "1" "000" "1001");
}

TEST(Kivo1CodeTables, SortedCountsKeepTheSmallestMergeDepth) {
  // Counts falling with the symbol: depth 0 already gives the sorted order in 8 bits, deeper merges
  // cost the same stream plus more bits, and a list costs at least stream + 7 with the same order
  // only when it lists everything that matters.
  uint32_t counts[16];
  for (uint32_t s = 0; s < 16; ++s) counts[s] = 16 - s;
  uint8_t order[16], perm[16];
  Kivo1EncSortSymbols(counts, order);
  for (uint32_t t = 1; t < kKivo1EncTables; ++t) {
    Kivo1EncHeader header;
    const uint64_t cost = Kivo1EncCodeTableCost(t, order, counts, &header, perm);
    uint64_t stream = 0;
    for (uint32_t j = 0; j < 16; ++j) stream += uint64_t{counts[j]} * kKivo1EncCodeLengths[t][j];
    EXPECT_LE(cost, stream + 10) << t;
    if (header.bits & 1) {
      EXPECT_LT(cost, stream + 10) << t;  // a list only when strictly cheaper
    } else {
      EXPECT_EQ(header.count, 3u + 8) << t;
      EXPECT_EQ(header.bits, 0u) << t;
    }
  }
}

// A reference for the explicit-list forms alone: the cheapest list cost and its length.
uint64_t BestListCost(uint32_t t, const uint8_t order[16], const uint32_t counts[16], uint32_t* length) {
  uint64_t best = UINT64_MAX;
  for (uint32_t n = 1; n <= 8; ++n) {
    bool listed[16] = {};
    uint64_t cost = 4 * (n - 1) + 7;
    uint32_t j = 0;
    for (; j < n; ++j) {
      listed[order[j]] = true;
      cost += uint64_t{counts[order[j]]} * kKivo1EncCodeLengths[t][j];
    }
    for (uint32_t s = 0; s < 16; ++s)
      if (!listed[s]) cost += uint64_t{counts[s]} * kKivo1EncCodeLengths[t][j++];
    if (cost < best) {
      best = cost;
      *length = n;
    }
  }
  return best;
}

TEST(Kivo1CodeTables, ListsAreShortestCheapestAtMostEightAndOnlyWhenStrictlyCheaper) {
  std::mt19937 rng(7);
  int ties = 0;
  for (int round = 0; round < 2000; ++round) {
    uint32_t counts[16];
    for (auto& n : counts) n = rng() % 4 == 0 ? 0 : rng() % (1u << (rng() % 12));
    uint8_t order[16], perm[16];
    Kivo1EncSortSymbols(counts, order);
    for (uint32_t t = 1; t < kKivo1EncTables; ++t) {
      Kivo1EncHeader header;
      const uint64_t cost = Kivo1EncCodeTableCost(t, order, counts, &header, perm);
      uint32_t length = 0;
      const uint64_t list = BestListCost(t, order, counts, &length);
      if (header.bits & 1) {
        const uint32_t listed = ((header.bits >> 1) & 7) + 1;
        ASSERT_EQ(cost, list);
        ASSERT_EQ(listed, length);
        ASSERT_EQ(header.count, 4 + 4 * listed);
      } else {
        ASSERT_LE(cost, list);
        ties += cost == list;
      }
    }
  }
  EXPECT_GT(ties, 0);  // equal costs came up and went to the merge form
}

TEST(Kivo1CodeTables, RandomHistogramsReadBackThroughTheDecodersTrees) {
  std::mt19937 rng(23);
  for (int round = 0; round < 3000; ++round) {
    uint32_t counts[16];
    const uint32_t shape = rng() % 4;
    for (uint32_t s = 0; s < 16; ++s) {
      switch (shape) {
        case 0: counts[s] = rng() % 50; break;
        case 1: counts[s] = (rng() % 3 == 0) ? rng() % 400 : 0; break;
        case 2: counts[s] = (rng() % 1000) >> (rng() % 10); break;
        default: counts[s] = s == rng() % 16 ? 500 : rng() % 4; break;
      }
    }
    TestStream s;
    uint8_t lengths[16], patterns[16];
    const uint64_t cost = Kivo1EncWriteCodeTable(&s.w, counts, lengths, patterns);
    const size_t headerBits = s.count();
    std::vector<uint8_t> symbols;
    for (uint8_t v = 0; v < 16; ++v) symbols.insert(symbols.end(), counts[v], v);
    std::shuffle(symbols.begin(), symbols.end(), rng);
    for (uint8_t v : symbols) Kivo1EncPutSymbol(&s.w, lengths, patterns, v);
    const size_t written = s.count();
    Kivo2EncFlush(&s.w);

    Kivo1BitReader r;
    Kivo1BrStart(&r, s.buffer.data(), s.buffer.size(), 0);
    Kivo1Tree tree;
    Kivo1ReadTree(&r, &tree);
    ASSERT_EQ(written, cost + (tree.index == 0 ? 4 : 5)) << round;
    ASSERT_EQ(tree.table, &Kivo1CodeTables()[tree.index]);
    // Same permutation: symbol perm[j] carries code j.
    for (uint32_t j = 0; j < 16; ++j) {
      ASSERT_EQ(lengths[tree.permutation[j]], kKivo1EncCodeLengths[tree.index][j]) << round;
      ASSERT_EQ(patterns[tree.permutation[j]], kKivo1EncCodePatterns[tree.index][j]) << round;
    }
    size_t readBits = r.next * 8 - r.count;
    ASSERT_EQ(readBits, headerBits) << round;
    for (uint8_t v : symbols) ASSERT_EQ(Kivo1TreeDecode(&r, tree), v) << round;
  }
}

TEST(Kivo1CodeTables, CopyBitsEqualsBitByBit) {
  std::mt19937 rng(3);
  TestStream src;
  for (int i = 0; i < 64; ++i) Kivo2EncPutBits(&src.w, rng(), 32);
  Kivo2EncFlush(&src.w);
  for (uint32_t skip : {0u, 3u, 13u}) {
    for (uint32_t n : {0u, 1u, 7u, 8u, 9u, 31u, 32u, 100u, 1000u}) {
      TestStream a, b;
      Kivo1BitReader r1, r2;
      Kivo1BrStart(&r1, src.buffer.data(), 256, 0);
      Kivo1BrStart(&r2, src.buffer.data(), 256, 0);
      Kivo1BrBits(&r1, skip);
      Kivo1BrBits(&r2, skip);
      Kivo2EncPutBits(&a.w, 1, 5);
      Kivo2EncPutBits(&b.w, 1, 5);
      Kivo1EncCopyBits(&a.w, &r1, n);
      for (uint32_t i = 0; i < n; ++i) Kivo2EncPutBits(&b.w, Kivo1BrBit(&r2), 1);
      EXPECT_EQ(a.Bits(), b.Bits()) << skip << " " << n;
    }
  }
}

}  // namespace
