/*
 * Builds trees from hand-written bits or from value counts, passes them to KorvaTreesCreate or
 * KorvaReadSoundTree, and checks which ones build, how many nodes they get and what
 * KorvaTreeDecode returns. The hand-written video trees have no sub-trees, so a test spells out
 * only the shape of the value tree. Two decoding tests end by reading 16 known bits, which come
 * out wrong if a decode took a bit too many or too few.
 */
#include "korvane/korva_trees.h"

#include <gtest/gtest.h>

#include <vector>

#include "kivo/runtime/testing/kivo_audio_test_bits.h"
#include "korvane/testing/korva_test_file.h"

namespace {

// Sizes count 4 bytes per node, so each tree may have 1024 nodes.
const uint32_t kSmallTrees[4] = {4096, 4096, 4096, 4096};

// A video tree without sub-trees (every leaf value 0, no bits) and zero escapes, then `description`.
void VideoTreeWithoutSubTrees(BlockBits& bits, const std::vector<int>& description) {
  bits.Put(1, 1);   // present
  bits.Put(0, 2);   // no low, no high sub-tree
  for (int e = 0; e < 3; ++e) bits.Put(0, 16);  // escapes
  for (int b : description) bits.Put(uint32_t(b), 1);
}

// Preorder of a tree with `open` internal nodes nested down the first children, then its leaves.
std::vector<int> DeepTree(int open) {
  // Each 1 bit opens the first child of the node before it, so `open` second children are still
  // waiting when the first leaf comes.
  std::vector<int> d(size_t(open), 1);
  // A binary tree has one leaf more than internal nodes: DeepTree(64) has 64 + 65 = 129 nodes.
  for (int i = 0; i <= open; ++i) d.push_back(0);
  d.push_back(0);  // the bit after the last leaf
  return d;
}

// Preorder of a comb: `internal` nodes whose first child is a leaf, the last one with two leaves.
std::vector<int> Comb(int internal) {
  std::vector<int> d;
  // The first child closes at once, so a comb can have many nodes with few open ones. That tests
  // capacity apart from the open-node limit.
  for (int i = 0; i < internal; ++i) d.insert(d.end(), {1, 0});
  // One 0 is the last node's second leaf, the other the bit after the last leaf. Comb(10) has 10 +
  // 11 = 21 nodes.
  d.insert(d.end(), {0, 0});
  return d;
}

// Tree 0 gets the given shape and may have size0 / 4 nodes. The caller frees the block.
KorvaTreeBlock* BuildFirstTree(const std::vector<int>& description, uint32_t size0) {
  BlockBits bits;
  VideoTreeWithoutSubTrees(bits, description);
  bits.Put(0, 3);  // trees 1 to 3 empty
  const uint32_t sizes[4] = {size0, 12, 12, 12};
  return KorvaTreesCreate(bits.bytes.data(), bits.bytes.size(), sizes);
}

TEST(KorvaTrees, OpenNodesAndNodeCapacityLimitTheTree) {
  struct Case {
    const char* name;
    std::vector<int> description;
    uint32_t treeSize;
    bool builds;
  };
  // DeepTree(65) has 131 nodes, well within 4096 / 4 = 1024, so only the open-node limit can
  // refuse it. Comb(10) fits 21 nodes and must fail with 20.
  const Case cases[] = {
      {"64 open nodes", DeepTree(64), 4 * 129, true},
      {"65 open nodes", DeepTree(65), 4096, false},
      {"exactly its capacity", Comb(10), 4 * 21, true},
      {"capacity + 1 nodes", Comb(10), 4 * 20, false},
      {"tree size 0", Comb(1), 0, false},
      {"one leaf", {0, 0}, 4, true},
  };
  for (const Case& c : cases) {
    KorvaTreeBlock* block = BuildFirstTree(c.description, c.treeSize);
    EXPECT_EQ(block != nullptr, c.builds) << c.name;
    KorvaTreesFree(block);
  }
  // An empty tree needs no nodes at all.
  const uint8_t empty[1] = {0};
  const uint32_t zero[4] = {0, 0, 0, 0};
  KorvaTreeBlock* block = KorvaTreesCreate(empty, 1, zero);
  ASSERT_NE(block, nullptr);
  KorvaTreesFree(block);
}

TEST(KorvaTrees, SoundTreesHoldAtMost512Nodes) {
  // 255 internal nodes make 511 nodes with their leaves, and 256 make 513. The count is odd for
  // any such tree, so these are the nearest sizes on either side of 512.
  for (const auto& [internal, builds] : {std::pair{255, true}, std::pair{256, false}}) {
    // A comb: each internal node's first child a leaf, the last one's second child a leaf too.
    BlockBits exact;
    // No present bit is written: KorvaReadSoundTree starts at the root's own bit.
    for (int i = 0; i < internal; ++i) {
      exact.Put(1, 1);
      exact.Put(0, 1);
      exact.Put(uint32_t(i), 8);
    }
    exact.Put(0, 1);
    exact.Put(7, 8);
    exact.Put(0, 1);
    // One buffer holds both arrays: nodes in entries 0 to 511, the lookup table from 512 on.
    std::vector<uint32_t> work(KorvaAudioWorkBytes / 4);
    KorvaTree tree;
    Kivo2BitReader r;
    Kivo2BrInit(&r, exact.bytes.data(), exact.bytes.data() + exact.bytes.size());
    EXPECT_EQ(KorvaReadSoundTree(&r, work.data(), work.data() + 512, &tree), builds) << internal;
    if (builds) {
      EXPECT_EQ(tree.count, uint32_t(2 * internal + 1));
    }
  }
}

TEST(KorvaTrees, EmptyTreeDecodesZeroWithoutBits) {
  const uint8_t data[1] = {0};  // four absent trees
  KorvaTreeBlock* block = KorvaTreesCreate(data, 1, kSmallTrees);
  ASSERT_NE(block, nullptr);
  const uint8_t stream[2] = {0xA5, 0x3C};
  for (const KorvaTree& tree : block->trees) {
    Kivo2BitReader r;
    Kivo2BrInit(&r, stream, stream + 2);
    // With the leaf flag cleared, the value, escape and code length bits must all be 0.
    EXPECT_EQ(KorvaTreeDecode(&tree, &r) & ~KORVA_NODE_LEAF, 0u);
    // Bits are read least significant first, so A5 3C gives 0x3CA5 only if the decode took none.
    EXPECT_EQ(Kivo2BrBits(&r, 16), 0x3CA5u);
  }
  KorvaTreesFree(block);
}

TEST(KorvaTrees, HugeTreeSizesAllocateOnlyWhatTheDataCanDescribe) {
  // 16 one bits: tree 0 present with a low sub-tree of 14 open nodes; zero bits past the end close
  // it, and the other trees read as absent.
  const uint8_t data[2] = {0xFF, 0xFF};
  const uint32_t huge[4] = {0x1000000, 0x1000000, 0x1000000, 0x1000000};
  KorvaTreeBlock* block = KorvaTreesCreate(data, 2, huge);
  ASSERT_NE(block, nullptr);
  // The bound allows each tree 16 + 64 + 1 = 81 nodes of 4 bytes, where its stated size would
  // allow 16 MB.
  EXPECT_LE(block->bytes, sizeof(KorvaTreeBlock) + 4 * (16 + KorvaMaxOpenNodes + 1) * 4);
  EXPECT_EQ(block->trees[0].count, 1u);
  KorvaTreesFree(block);
}

// Counts that make a chain: codes of 1 to 30 bits for 31 values.
std::vector<uint64_t> FibonacciCounts(uint32_t firstValue, size_t size) {
  std::vector<uint64_t> counts(size, 0);
  // With Fibonacci counts, Huffman merging adds one value at a time to a single chain: counts 1,
  // 1, 2, 3 get lengths 3, 3, 2, 1.
  uint64_t a = 1, b = 1;
  for (uint32_t i = 0; i < 31; ++i) {
    // The largest count lands on firstValue, which gets the 1-bit code; the last two values share
    // the longest length, 30.
    counts[firstValue + 30 - i] = a;
    const uint64_t next = a + b;
    a = b;
    b = next;
  }
  return counts;
}

TEST(KorvaTrees, CodesOfOneTo30BitsDecodeThroughTableAndNodes) {
  const uint64_t noEscapes[3] = {};
  KorvaTestTree16 tree16;
  ASSERT_TRUE(KorvaTestBuildTree16(FibonacciCounts(1000, 65536), noEscapes, &tree16));
  ASSERT_EQ(tree16.values.maxLength, 30u);
  BlockBits bits;
  // Writing the same tree four times runs its codes through both table widths, 12 bits for trees 0
  // to 2 and 10 for tree 3. Longer codes continue in the node array.
  for (int t = 0; t < 4; ++t) KorvaTestWriteTree16(bits, tree16);
  const uint32_t sizes[4] = {tree16.TreeSize(), tree16.TreeSize(), tree16.TreeSize(), tree16.TreeSize()};
  KorvaTreeBlock* block = KorvaTreesCreate(bits.bytes.data(), bits.bytes.size(), sizes);
  ASSERT_NE(block, nullptr);

  BlockBits stream;
  // The codes take 1 + 2 + ... + 30 + 30 = 495 bits, so the 64-bit window has to be refilled on
  // the way.
  for (uint32_t v = 1000; v <= 1030; ++v) KorvaTestPutCode(stream, tree16.values, v);
  stream.Put(0xBEEF, 16);
  for (const KorvaTree& tree : block->trees) {
    Kivo2BitReader r;
    Kivo2BrInit(&r, stream.bytes.data(), stream.bytes.data() + stream.bytes.size());
    for (uint32_t v = 1000; v <= 1030; ++v) {
      const uint32_t leaf = KorvaTreeDecode(&tree, &r);
      EXPECT_EQ(leaf & KORVA_LEAF_VALUE, v);
      EXPECT_EQ(leaf >> KORVA_LEAF_ESCAPE_SHIFT & 3, 0u);
    }
    EXPECT_EQ(Kivo2BrBits(&r, 16), 0xBEEFu);
  }
  KorvaTreesFree(block);

  KorvaTestHuffman tree8;
  ASSERT_TRUE(KorvaTestBuildHuffman(FibonacciCounts(100, 256), &tree8));
  BlockBits sound;
  KorvaTestWriteTree8(sound, tree8);
  for (uint32_t v = 100; v <= 130; ++v) KorvaTestPutCode(sound, tree8, v);
  sound.Put(0xBEEF, 16);
  std::vector<uint32_t> work(KorvaAudioWorkBytes / 4);
  KorvaTree tree;
  Kivo2BitReader r;
  Kivo2BrInit(&r, sound.bytes.data(), sound.bytes.data() + sound.bytes.size());
  // The present bit is the caller's to read; KorvaReadSoundTree takes over behind it.
  ASSERT_EQ(Kivo2BrBit(&r), 1u);
  ASSERT_TRUE(KorvaReadSoundTree(&r, work.data(), work.data() + 512, &tree));
  for (uint32_t v = 100; v <= 130; ++v) EXPECT_EQ(KorvaTreeDecode(&tree, &r) & KORVA_LEAF_VALUE, v);
  EXPECT_EQ(Kivo2BrBits(&r, 16), 0xBEEFu);
}

TEST(KorvaTrees, EscapeLeavesAreMarked) {
  std::vector<uint64_t> counts(65536, 0);
  counts[0] = counts[1] = 5;  // escapes take 2, 3 and 4
  // Escape 2 has count 0 and is left out of the stream below.
  const uint64_t escapes[3] = {3, 0, 7};
  KorvaTestTree16 tree16;
  ASSERT_TRUE(KorvaTestBuildTree16(counts, escapes, &tree16));
  EXPECT_EQ(tree16.escapes[0], 2);
  EXPECT_EQ(tree16.escapes[2], 4);
  BlockBits bits;
  KorvaTestWriteTree16(bits, tree16);
  bits.Put(0, 3);
  const uint32_t sizes[4] = {tree16.TreeSize(), 12, 12, 12};
  KorvaTreeBlock* block = KorvaTreesCreate(bits.bytes.data(), bits.bytes.size(), sizes);
  ASSERT_NE(block, nullptr);
  BlockBits stream;
  for (uint32_t v : {0u, 2u, 4u, 1u}) KorvaTestPutCode(stream, tree16.values, v);
  Kivo2BitReader r;
  Kivo2BrInit(&r, stream.bytes.data(), stream.bytes.data() + stream.bytes.size());
  // Pairs of value and escape. An escape leaf keeps the value it was coded with, so 2 comes back
  // with escape 1; looking up the recent value is left to the caller.
  const uint32_t expected[][2] = {{0, 0}, {2, 1}, {4, 3}, {1, 0}};
  for (const auto& [value, escape] : expected) {
    const uint32_t leaf = KorvaTreeDecode(&block->trees[0], &r);
    EXPECT_EQ(leaf & KORVA_LEAF_VALUE, value);
    EXPECT_EQ(leaf >> KORVA_LEAF_ESCAPE_SHIFT & 3, escape);
  }
  KorvaTreesFree(block);
}

}  // namespace
