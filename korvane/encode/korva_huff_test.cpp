/*
 * Checks the Huffman writer bit by bit, against an independent reference for code length, and by
 * decoding its output with the tree readers. A test binds a tree to an output file, counts all
 * values, builds the code, which also writes the description, and then writes the values; the file
 * is closed before its bytes are read. For 16-bit trees the recent-value cache must go through the
 * same states while counting, writing and decoding, so all three start afresh with every frame.
 */
#include "korvane/encode/korva_huff.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "korvane/korva_trees.h"
#include "korvane/testing/korva_test_file.h"
#include "platform/testing/test_temp_folder.h"

namespace {

// A tree written into a file of its own, and the bytes read back.
struct TreeFile {
  // The order of the members matters: the path needs the folder, and the file needs the path.
  TestTempFolder folder;
  std::string path = folder.Name("tree.bin");
  BufFile* file = BufFileCreate(0, path.c_str());
  std::string Close() {
    BufFileClose(file);
    // Clearing the pointer keeps the destructor from closing the same file again. Trees bound to
    // it still hold the old pointer and must not write any more.
    file = nullptr;
    return folder.Read("tree.bin");
  }
  ~TreeFile() { BufFileClose(file); }
};

struct TreeHolder {
  KorvaHuffTree* tree;
  explicit TreeHolder(bool wide) : tree(KorvaHuffCreate(wide)) {}
  // Frees the tree also when a failed ASSERT leaves the test early.
  ~TreeHolder() { KorvaHuffFree(tree); }
};

// Whole bytes plus the bits still waiting to fill one: after a single bit this gives 0 x 8 + 1.
uint64_t BitsWritten(BufFile* file) { return BufFileTell(file) * 8 + file->bitCount; }

TEST(KorvaHuff, EmptyAndOneValueTrees) {
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "16-bit" : "8-bit");
    TreeFile f;
    TreeHolder empty(wide), one(wide);
    KorvaHuffBindStream(empty.tree, f.file);
    EXPECT_EQ(KorvaHuffBuild(empty.tree), 12);
    EXPECT_EQ(BitsWritten(f.file), 1u);
    KorvaHuffBindStream(one.tree, f.file);
    for (int i = 0; i < 5; ++i) KorvaHuffCount(one.tree, 0x41);
    EXPECT_EQ(KorvaHuffBuild(one.tree), 20);
    const uint64_t after = BitsWritten(f.file);
    // The only value of a tree has a code of length 0, so writing it adds no bits.
    for (int i = 0; i < 5; ++i) KorvaHuffPutValue(one.tree, 0x41);
    EXPECT_EQ(BitsWritten(f.file), after);
    const std::string bytes = f.Close();
    // Empty: 0. One 8-bit value: 1, 0, the value, 0.
    if (!wide) {
      ASSERT_EQ(bytes.size(), 2u);
      // Bit 0 is the empty tree, bit 1 the present flag, bit 2 the leaf mark, bits 3 to 10 the
      // value and bit 11 the end, 12 bits in two bytes.
      EXPECT_EQ(uint8_t(bytes[0]) | uint8_t(bytes[1]) << 8, 0x41 << 3 | 0x2);
    }
  }
}

TEST(KorvaHuff, RepeatedValueCountsThroughTheFirstEscape) {
  TreeFile f;
  TreeHolder t(true);
  KorvaHuffBindStream(t.tree, f.file);
  // The first 7 misses the zeroed cache and is counted as a value; the next two match entry 0 and
  // count as escape 0.
  for (int i = 0; i < 3; ++i) KorvaHuffCount(t.tree, 7);
  EXPECT_EQ(t.tree->counts[7], 1u);
  EXPECT_EQ(t.tree->escapeCounts[0], 2u);
  EXPECT_EQ(KorvaHuffBuild(t.tree), 20);
  // Two uses are below the minimum of 32, so value 0, picked as the lowest unused one, stays
  // without a code.
  EXPECT_FALSE(t.tree->escapeCoded[0]);
  EXPECT_EQ(t.tree->lengths[t.tree->escapes[0]], KorvaHuffNoCode);
  // present, two one-leaf sub-trees of 11 bits, three escapes, leaf 0 and the end bit.
  EXPECT_EQ(t.tree->descriptionBits, 73u);
}

TEST(KorvaHuff, ZeroCountedFirstIsTheFirstEscape) {
  TreeHolder t(true);
  // A new cache is all zeros, so this matches entry 0 without any earlier value.
  KorvaHuffCount(t.tree, 0);
  EXPECT_EQ(t.tree->escapeCounts[0], 1u);
  // Without this count the value could not be written if escape 0 stayed too rare to be coded.
  EXPECT_EQ(t.tree->counts[0], 1u);  // it still gets a code of its own
  KorvaHuffCount(t.tree, 5);
  KorvaHuffCount(t.tree, 0);  // cache entry 1 now: counted as escape 1, the cache shifts
  EXPECT_EQ(t.tree->escapeCounts[1], 1u);
  EXPECT_EQ(t.tree->cache[0], 0);
  EXPECT_EQ(t.tree->cache[1], 5);
}

TEST(KorvaHuff, CodesLongerThanThirtyBitsFail) {
  TreeFile f;
  TreeHolder t(false);
  KorvaHuffBindStream(t.tree, f.file);
  // Fibonacci counts 1, 1, 2, 3, 5 and so on make every merge join the last node with the next
  // leaf. The 32 values form a chain whose deepest codes have 31 bits; 31 values would still fit.
  uint32_t a = 1, b = 1;
  for (uint32_t v = 0; v < 32; ++v) {
    for (uint32_t i = 0; i < a; ++i) KorvaHuffCount(t.tree, v);
    const uint32_t next = a + b;
    a = b;
    b = next;
  }
  EXPECT_EQ(KorvaHuffBuild(t.tree), -1);
}

// The total code length equals an independent heap Huffman's, and the size counts the internal nodes.
TEST(KorvaHuff, CodesAreOptimal) {
  std::mt19937 rng(58);
  for (uint32_t values : {2u, 3u, 17u, 256u, 1000u, 60000u}) {
    SCOPED_TRACE(values);
    const bool wide = values > 256;
    TreeFile f;
    TreeHolder t(wide);
    KorvaHuffBindStream(t.tree, f.file);
    std::vector<uint64_t> counts(wide ? 65536 : 256, 0);
    std::vector<uint32_t> chosen;
    // A 16-bit tree needs unused values for its escapes, so about one in eight is skipped. The
    // largest case therefore usually ends with fewer than 60000 values, and the checks below use
    // chosen.size().
    for (uint32_t v = 0; v < counts.size() && chosen.size() < values; ++v)
      if (!wide || rng() % 8 != 0) chosen.push_back(v);
    for (uint32_t v : chosen) counts[v] = 1 + rng() % (rng() % 4 == 0 ? 100000 : 50);
    // Setting the counts directly leaves the escape counts at 0, so no escape becomes a leaf and
    // the leaves are exactly the chosen values.
    for (uint32_t v = 0; v < counts.size(); ++v) t.tree->counts[v] = uint32_t(counts[v]);
    // Without the flag the build would write an empty tree and return 12.
    t.tree->hasValues = true;
    const int32_t size = KorvaHuffBuild(t.tree);
    // n leaves need n - 1 internal nodes: 17 values give 16 + 8 x 16 = 144.
    EXPECT_EQ(size, int32_t(16 + 8 * (chosen.size() - 1)));
    KorvaTestHuffman reference;
    ASSERT_TRUE(KorvaTestBuildHuffman(counts, &reference));
    uint64_t ours = 0, optimum = 0;
    for (uint32_t v : chosen) {
      ASSERT_NE(t.tree->lengths[v], KorvaHuffNoCode);
      // The test's own counts are used because the build has replaced those in the tree by codes.
      ours += counts[v] * t.tree->lengths[v];
      optimum += counts[v] * reference.length[v];
    }
    // Only totals are compared, since equal counts may be merged in another order and give single
    // values other lengths.
    EXPECT_EQ(ours, optimum);
  }
}

// A 16-bit tree's recent-value list, as the video decoder keeps it: a leaf marked as escape k stands
// for entry k; a value other than entry 1 moves the list down.
struct RecentList {
  uint32_t recent[4] = {};
  uint32_t Take(uint32_t leaf) {
    // Entry 0 holds the leaf's own value, so an unmarked leaf selects itself, while entries 1 to 3
    // correspond to the writer's cache entries 0 to 2.
    recent[0] = leaf & KORVA_LEAF_VALUE;
    // The value is taken before the list moves: with 5, 0, 0 in entries 1 to 3, escape 2 gives 0
    // and leaves 0, 5, 0.
    const uint32_t v = recent[(leaf >> KORVA_LEAF_ESCAPE_SHIFT) & 3];
    if (v != recent[1]) {
      recent[3] = recent[2];
      recent[2] = recent[1];
    }
    recent[1] = v;
    return v;
  }
};

// Values written through a 16-bit tree as video tree 0 (trees 1 to 3 empty) and decoded back.
std::vector<uint32_t> RoundTrip16(const std::vector<std::vector<uint32_t>>& frames, int32_t* size, TreeHolder& t) {
  TreeFile f;
  KorvaHuffBindStream(t.tree, f.file);
  // All frames are counted before the build, as one code serves them all. The reset after each
  // frame has to match the one in the writing loop, or the escapes counted would differ from those
  // used.
  for (const auto& frame : frames) {
    for (uint32_t v : frame) KorvaHuffCount(t.tree, v);
    KorvaHuffResetCache(t.tree);
  }
  *size = KorvaHuffBuild(t.tree);
  if (*size < 0) return {};
  // One 0 bit for each of the three empty trees, in line with their sizes of 12 below.
  BufFileWriteBits(f.file, 0, 3);
  BufFileAlignByte(f.file);
  // Taken after the alignment, so it is both the length of the tree data and the offset of the
  // first code.
  const uint64_t treeBytes = BufFileTell(f.file);
  for (const auto& frame : frames) {
    for (uint32_t v : frame) KorvaHuffPutValue(t.tree, v);
    KorvaHuffResetCache(t.tree);
  }
  const std::string bytes = f.Close();
  const uint32_t sizes[4] = {uint32_t(*size), 12, 12, 12};
  KorvaTreeBlock* block = KorvaTreesCreate(reinterpret_cast<const uint8_t*>(bytes.data()), treeBytes, sizes);
  EXPECT_NE(block, nullptr);
  if (!block) return {};
  std::vector<uint32_t> out;
  Kivo2BitReader r;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  Kivo2BrInit(&r, data + treeBytes, data + bytes.size());
  for (const auto& frame : frames) {
    // A fresh list per frame mirrors the writer's cache reset.
    RecentList list;
    for (size_t i = 0; i < frame.size(); ++i) out.push_back(list.Take(KorvaTreeDecode(&block->trees[0], &r)));
  }
  KorvaTreesFree(block);
  return out;
}

std::vector<uint32_t> Flatten(const std::vector<std::vector<uint32_t>>& frames) {
  std::vector<uint32_t> all;
  for (const auto& f : frames) all.insert(all.end(), f.begin(), f.end());
  return all;
}

TEST(KorvaHuff, SixteenBitSequencesRoundTrip) {
  std::mt19937 rng(59);
  // Runs and recurring values, so that the escapes are used more than 31 times and get codes.
  std::vector<std::vector<uint32_t>> runs(4);
  for (auto& frame : runs)
    for (int i = 0; i < 400; ++i) {
      // The base value holds for seven steps and cycles through 0 to 4000. Random values break in
      // about every third step, so the return to the base value can use the second cache entry.
      const uint32_t v = rng() % 3 == 0 ? rng() % 65536 : (i / 7) % 5 * 1000;
      frame.insert(frame.end(), 1 + rng() % 4, v);
    }
  // Every value but three, two or none unused: the escapes repeat or the build fails.
  const auto allBut = [](uint32_t unused) {
    std::vector<std::vector<uint32_t>> frames(1);
    // Of three equal values in a row the first is counted as itself and the other two as escape 0.
    for (uint32_t v = unused; v < 65536; ++v) frames[0].insert(frames[0].end(), {v, v, v});
    for (uint32_t v = unused; v < 65536; v += 1000) frames[0].insert(frames[0].end(), 40, v);
    return frames;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<uint32_t>> frames;
    bool builds;
  };
  const Case cases[] = {
      {"runs and recurring values", runs, true},
      {"three unused values", allBut(3), true},
      {"two unused values", allBut(2), true},
      {"no unused value", allBut(0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TreeHolder t(true);
    int32_t size = 0;
    const std::vector<uint32_t> decoded = RoundTrip16(c.frames, &size, t);
    // The build has found no unused value for an escape, so there is nothing to decode.
    if (!c.builds) {
      EXPECT_EQ(size, -1);
      continue;
    }
    ASSERT_GT(size, 0);
    EXPECT_EQ(decoded, Flatten(c.frames));
    if (c.frames == runs) {
      EXPECT_TRUE(t.tree->escapeCoded[0] && t.tree->escapeCoded[1]);
    }
    if (c.frames.size() == 1 && c.frames[0][0] == 2) {  // escapes 0, 1 and 1 again, the repeat uncoded
      EXPECT_EQ(t.tree->escapes[2], 1);
      EXPECT_FALSE(t.tree->escapeCoded[2]);
    }
  }
}

TEST(KorvaHuff, EightBitSequencesRoundTrip) {
  std::mt19937 rng(60);
  std::vector<uint32_t> values;
  // About six in seven values lie in 124 to 132 and the rest anywhere in a byte, which gives codes
  // of clearly different lengths.
  for (int i = 0; i < 5000; ++i) values.push_back(rng() % 7 == 0 ? rng() % 256 : 128 + int(rng() % 9) - 4);
  TreeFile f;
  TreeHolder t(false);
  KorvaHuffBindStream(t.tree, f.file);
  for (uint32_t v : values) KorvaHuffCount(t.tree, v);
  ASSERT_GT(KorvaHuffBuild(t.tree), 20);
  // The codes follow the description without alignment, so the reader below goes straight on from
  // the tree to the values.
  for (uint32_t v : values) KorvaHuffPutValue(t.tree, v);
  const std::string bytes = f.Close();
  uint32_t work[KorvaSoundTreeNodes + 256];
  KorvaTree tree;
  Kivo2BitReader r;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  Kivo2BrInit(&r, data, data + bytes.size());
  ASSERT_EQ(Kivo2BrBit(&r), 1u);  // present: the bit a sound stream's reader skips
  ASSERT_TRUE(KorvaReadSoundTree(&r, work, work + KorvaSoundTreeNodes, &tree));
  for (uint32_t v : values) ASSERT_EQ(KorvaTreeDecode(&tree, &r) & KORVA_LEAF_VALUE, v);
}

}  // namespace
