/*
 * Checks the bundle sizes, the tree headers, the merge step and the refill readers against
 * hand-worked bit streams. A refill test writes its fields into a Kivo1TestPlane, wraps the bits
 * in a Stream and lets a reader fill the bundle of a BundleFixture. It then compares the unread
 * values and, in many cases, the number of bits consumed, because a reader that takes one bit too
 * many would shift whatever follows it. The fixtures use table 0 with identity permutations, so a
 * tree code here is simply a 4-bit value.
 */
#include "kivo/decode/kivo1_bundles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kivo/decode/kivo1_code_trees.h"
#include "kivo/decode/testing/kivo1_test_support.h"

namespace {

std::vector<uint64_t> Sizes(uint32_t width) {
  Kivo1BundleSizeSet s;
  Kivo1BundleSizes(&s, width);
  return std::vector<uint64_t>(s.bytes, s.bytes + kKivo1BundleCount);
}

// At 640 pixels the colour, pattern and run buffers are 64, 8 and 64 bytes larger than the count
// limits checked further down (5696 against 5632, for example). The DC buffers are 2 x 592 = 1184
// bytes because their values take two bytes each.
TEST(Kivo1BundleSizes, MatchTheirRule) {
  EXPECT_EQ(Sizes(640), (std::vector<uint64_t>{592, 560, 5696, 1160, 592, 592, 1184, 1184, 4416}));
  EXPECT_EQ(Sizes(16), (std::vector<uint64_t>{528, 528, 704, 536, 528, 528, 1040, 1040, 672}));
}

// A reader over the bits of a stream, padded with a few zero words.
struct Stream {
  std::vector<uint8_t> bytes;
  Kivo1BitReader r;
  explicit Stream(const Kivo2TestBits& bits) : bytes(bits.bytes) {
    // Rounds up to whole 4-byte words and adds four more, so 5 bytes become 8 + 16 = 24. This has
    // to come before the reader is started, since resizing may move the storage whose address the
    // reader is given.
    bytes.resize((bytes.size() + 3) / 4 * 4 + 16, 0);
    Kivo1BrStart(&r, bytes.data(), bytes.size(), 0);
  }
  // Bits consumed so far.
  size_t Consumed() const { return r.next * 8 - r.count; }
};

Kivo2TestBits Bits(std::string_view s) {
  Kivo2TestBits b;
  b.Put(s);
  return b;
}

TEST(Kivo1ReadTree, HeaderForms) {
  struct Case {
    const char* what;
    std::string bits;  // in reading order
    uint32_t table;
    std::vector<uint8_t> permutation;
    size_t consumed;
  };
  const std::vector<uint8_t> identity{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  // Fields are written lowest bit first, so "1000" is 1 and "0100" is 2. The list of eight costs 4
  // + 1 + 3 + 8 x 4 = 40 bits. In the case with 3 listed twice, 15 symbols are unlisted but only
  // 14 places remain, so 15 drops out.
  const Case cases[] = {
      {"table 0", "0000 1111", 0, identity, 4},
      {"explicit list of eight", "1000 1 111 1111 0111 1011 0011 1101 0101 1001 0001", 1,
       {15, 14, 13, 12, 11, 10, 9, 8, 0, 1, 2, 3, 4, 5, 6, 7}, 40},
      {"a symbol listed twice leaves the largest unlisted out", "0100 1 100 1100 1100", 2,
       {3, 3, 0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 16},
      {"merge depth 0", "0100 0 00 10000000", 2, {1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 15},
      // Depth 1: (0 1)(2 3) merged with bits 1 1 takes 2, 3 and copies 0, 1; the other three merges
      // take left, right, left, right with bits 0 1 0 (the last symbol is copied).
      {"merge depth 1", "1111 0 10 00000000 11 010 010 010", 15,
       {2, 3, 0, 1, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15}, 4 + 1 + 2 + 8 + 2 + 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stream s(Bits(c.bits));
    Kivo1Tree tree;
    Kivo1ReadTree(&s.r, &tree);
    EXPECT_EQ(tree.index, c.table);
    EXPECT_EQ(tree.table, Kivo1CodeTables() + c.table);
    EXPECT_EQ(std::vector<uint8_t>(tree.permutation, tree.permutation + 16), c.permutation);
    EXPECT_EQ(s.Consumed(), c.consumed);
  }
}

TEST(Kivo1MergeSymbols, StopsReadingWhenARunIsUsedUp) {
  const uint8_t left[4] = {0, 1, 2, 3}, right[4] = {4, 5, 6, 7};
  uint8_t out[8];
  EXPECT_EQ(Kivo1MergeSymbols(0b0000, out, left, right, 4), 4u);  // the left run first, then a copy
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  // The lowest bit comes first, so the merge alternates left and right. The seventh bit takes the
  // last left symbol, and the remaining 7 is copied without a bit, which makes 7 the most that
  // runs of four can use.
  EXPECT_EQ(Kivo1MergeSymbols(0b0101010, out, left, right, 4), 7u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{0, 4, 1, 5, 2, 6, 3, 7}));
}

// A bundle over its own zeroed buffer for a plane 640 pixels wide.
struct BundleFixture {
  std::vector<uint8_t> buffer = std::vector<uint8_t>(8192, 0);
  Kivo1Bundle b;
  Kivo1BundleKind kind;
  explicit BundleFixture(Kivo1BundleKind k) : kind(k) {
    Kivo1BundleSetUp(&b, k, buffer.data(), 640);
    // The distance of each entry from the start of the array is its index, which gives the
    // identity permutation.
    for (uint8_t& p : b.tree.permutation) p = uint8_t(&p - b.tree.permutation);
    b.tree.table = Kivo1CodeTables();
    b.tree.index = 0;
  }
  // Must not be called on a closed bundle: its pos lies four bytes after end, which is not a valid
  // range.
  std::vector<uint8_t> Values() const { return std::vector<uint8_t>(b.pos, b.end); }
  bool Closed() const { return b.end == b.buffer && b.pos == b.buffer + 4; }
};

// Each limit is 512 plus a share per block: 512 + 80 = 592 block types, 512 + 80 x 64 = 5632
// colours, 512 + 80 x 48 = 4352 runs. The count width is the bit length of the limit, so 592 needs
// 10 bits and the field can still carry a rejected count such as 593.
TEST(Kivo1Bundles, CountWidthsAndLimitsFollowThePlaneWidth) {
  struct Case {
    Kivo1BundleKind kind;
    uint32_t countWidth, limit;
  };
  // 640 pixels: 80 blocks of 8, 40 of 16.
  const Case cases[] = {{kKivo1BlockTypes, 10, 592},  {kKivo1SubBlockTypes, 10, 560}, {kKivo1Colours, 13, 5632},
                        {kKivo1Patterns, 11, 1152},   {kKivo1XOffsets, 10, 592},     {kKivo1IntraDc, 10, 592},
                        {kKivo1InterDc, 10, 592},     {kKivo1Runs, 13, 4352}};
  for (const Case& c : cases) {
    BundleFixture f(c.kind);
    EXPECT_EQ(f.b.countWidth, c.countWidth) << c.kind;
    EXPECT_EQ(f.b.limit, c.limit) << c.kind;
    EXPECT_EQ(f.b.pos, f.b.end) << "starts drained";
  }
}

TEST(Kivo1Bundles, BlockTypeRefills) {
  struct Case {
    const char* what;
    uint32_t count;
    bool kvok;
    std::vector<uint32_t> codes;  // after the flag bit 0
    std::vector<uint8_t> values;
    bool closed;
  };
  // Codes 12 to 15 repeat the last value 4, 8, 12 and 32 times, so one literal 7 and three runs
  // give 1 + 8 + 12 + 32 = 53 values. The 0xBB case adds up to 5 x 32 + 6 x 4 + 3 = 187. In the
  // overshooting case the three zeros come from the zeroed buffer, yet the bundle still counts
  // four values.
  const Case cases[] = {
      {"literal, run of four, literal", 6, false, {5, 12, 3}, {5, 5, 5, 5, 5, 3}, false},
      {"a run that overshoots ends the refill", 4, false, {5, 12, 3}, {5, 0, 0, 0}, false},
      {"run codes 13 to 15", 1 + 8 + 12 + 32, false, {7, 13, 14, 15}, {}, false},
      {"0xBB is a count of 0 in KVOk", 0xBB, true, {}, {}, true},
      {"and an ordinary count elsewhere", 0xBB, false, {15, 15, 15, 15, 15, 12, 12, 12, 12, 12, 12, 9, 9, 9}, {}, false},
      {"a count above the limit closes", 593, false, {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Kivo1TestPlane s(640);
    s.Count(kKivo1BlockTypes, c.count);  // the stored field
    // A refill that closes on its count stops there, so the marker must follow the count directly,
    // without a flag bit.
    if (!c.closed) s.Field(0, 1);
    for (uint32_t v : c.codes) s.Field(v, 4);
    s.Field(0b1011, 4);  // what follows the refill
    BundleFixture f(kKivo1BlockTypes);
    Stream st(s.bits);
    Kivo1ReadBlockTypeBundle(&f.b, &st.r, c.kvok);
    EXPECT_EQ(f.Closed(), c.closed);
    if (!c.closed) {
      EXPECT_EQ(f.b.end - f.b.pos, ptrdiff_t(c.count));
    }
    if (!c.values.empty()) {
      EXPECT_EQ(f.Values(), c.values);
    }
    if (c.count == 1 + 8 + 12 + 32) {
      const std::vector<uint8_t> v = f.Values();
      EXPECT_EQ(std::count(v.begin(), v.end(), 7), ptrdiff_t(c.count));
    }
    // With a count of 4 the run ends the refill before code 3 is read, so the marker is not the
    // next field.
    if (c.count != 4) {
      EXPECT_EQ(Kivo1BrBits(&st.r, 4), 0b1011u) << "the refill read exactly its fields";
    }
  }
}

TEST(Kivo1Bundles, ARefillReadsOnlyWhenDrained) {
  BundleFixture f(kKivo1Runs);
  Kivo1TestPlane s(640);
  s.Repeat(kKivo1Runs, 3, 9);
  Stream st(s.bits);
  Kivo1ReadRunBundle(&f.b, &st.r);
  EXPECT_EQ(f.Values(), (std::vector<uint8_t>{9, 9, 9}));
  const size_t consumed = st.Consumed();
  // Takes one value and leaves two unread, so the second call must neither consume bits nor touch
  // them.
  f.b.pos++;
  Kivo1ReadRunBundle(&f.b, &st.r);
  EXPECT_EQ(st.Consumed(), consumed);
  EXPECT_EQ(f.Values(), (std::vector<uint8_t>{9, 9}));
}

TEST(Kivo1Bundles, MotionOffsets) {
  {
    SCOPED_TRACE("one value for all, 0 without a sign");
    Kivo1TestPlane s(640);
    // The flag bit 1 announces a single value for all five. The last bit is not part of the
    // refill: it has to remain unread because a zero carries no sign.
    s.Count(kKivo1XOffsets, 5).Field(1, 1).Field(0, 4).Field(1, 1);
    BundleFixture f(kKivo1XOffsets);
    Stream st(s.bits);
    Kivo1ReadMotionBundle(&f.b, &st.r);
    EXPECT_EQ(f.Values(), std::vector<uint8_t>(5, 0));
    EXPECT_EQ(Kivo1BrBit(&st.r), 1u) << "no sign bit was read";
  }
  {
    SCOPED_TRACE("one negative value for all");
    Kivo1TestPlane s(640);
    // Magnitude 7 with sign bit 1 is -7, stored as the byte 256 - 7 = 0xF9.
    s.Count(kKivo1XOffsets, 2).Field(1, 1).Field(7, 4).Field(1, 1);
    BundleFixture f(kKivo1XOffsets);
    Stream st(s.bits);
    Kivo1ReadMotionBundle(&f.b, &st.r);
    EXPECT_EQ(f.Values(), (std::vector<uint8_t>{0xF9, 0xF9}));
  }
  {
    SCOPED_TRACE("values one by one");
    Kivo1TestPlane s(640);
    s.Offsets(kKivo1YOffsets, {3, -15, 0, -1});
    BundleFixture f(kKivo1YOffsets);
    Stream st(s.bits);
    Kivo1ReadMotionBundle(&f.b, &st.r);
    EXPECT_EQ(f.Values(), (std::vector<uint8_t>{3, 0xF1, 0, 0xFF}));
    EXPECT_EQ(st.Consumed(), s.bits.count);
  }
}

// The bundle holds raw bytes, so two make one value; copying them out avoids reading the byte
// buffer through an int16_t pointer.
std::vector<int16_t> DcValues(const BundleFixture& f) {
  std::vector<int16_t> v((f.b.end - f.b.pos) / 2);
  std::memcpy(v.data(), f.b.pos, v.size() * 2);
  return v;
}

TEST(Kivo1Bundles, DcValues) {
  {
    SCOPED_TRACE("a group header of 0 repeats the running value");
    Kivo1TestPlane s(640);
    // After the 11-bit first value, the header 0 covers eight repeats of 1000. The header 2 gives
    // 2-bit deltas: 3 with sign 1 leads to 997, then 0 without a sign keeps it. That makes 1 + 8 +
    // 2 = 11 values, so the last group is cut short by the count.
    s.Count(kKivo1IntraDc, 11).Field(1000, 11).Field(0, 4).Field(2, 4).Field(3, 2).Field(1, 1).Field(0, 2);
    BundleFixture f(kKivo1IntraDc);
    Stream st(s.bits);
    Kivo1ReadDcBundle(&f.b, &st.r);
    EXPECT_EQ(DcValues(f), (std::vector<int16_t>{1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 997, 997}));
    EXPECT_EQ(st.Consumed(), s.bits.count);
  }
  {
    SCOPED_TRACE("a signed first value and signed deltas");
    Kivo1TestPlane s(640);
    // The values are coded as differences, here 23, 1005, -5, 900 and -907 after the first one.
    s.Dc(kKivo1InterDc, {-1023, -1000, 5, 0, 900, -7});
    BundleFixture f(kKivo1InterDc);
    Stream st(s.bits);
    Kivo1ReadDcBundle(&f.b, &st.r);
    EXPECT_EQ(DcValues(f), (std::vector<int16_t>{-1023, -1000, 5, 0, 900, -7}));
    EXPECT_EQ(st.Consumed(), s.bits.count);
  }
  {
    SCOPED_TRACE("a count above the DC limit closes");
    Kivo1TestPlane s(640);
    s.Count(kKivo1IntraDc, 593);
    BundleFixture f(kKivo1IntraDc);
    Stream st(s.bits);
    Kivo1ReadDcBundle(&f.b, &st.r);
    EXPECT_TRUE(f.Closed());
  }
}

TEST(Kivo1Bundles, ColoursAndPatterns) {
  // Shared by both colour cases, since the readers carry the previous high nibble from one refill
  // to the next.
  Kivo1ColourContext context{};
  for (Kivo1Tree& t : context.trees) {
    t.table = Kivo1CodeTables();
    for (uint8_t& p : t.permutation) p = uint8_t(&p - t.permutation);
  }
  {
    SCOPED_TRACE("the old colour coding: sign and magnitude around 128");
    Kivo1TestPlane s(640);
    // 0x85 is 133 and becomes 128 - 5 = 0x7B, while 0x05 becomes 128 + 5 = 0x85. Both 0x00 and
    // 0x80 give 0x80.
    s.Colours({0x85, 0x05, 0x00, 0x80, 0xFF, 0x7F});
    BundleFixture f(kKivo1Colours);
    Stream st(s.bits);
    Kivo1ReadColourBundleOld(&f.b, &st.r, &context);
    EXPECT_EQ(f.Values(), (std::vector<uint8_t>{0x7B, 0x85, 0x80, 0x80, 0x01, 0xFF}));
    // The context keeps the nibble as decoded (0x7F), not that of the stored byte 0xFF.
    EXPECT_EQ(context.previousHigh, 7u);
  }
  {
    SCOPED_TRACE("one colour for all; the high nibble's tree follows the previous high nibble");
    // The previous case left 7 here, which would select another tree than the one changed below.
    context.previousHigh = 0;
    context.trees[0].permutation[3] = 9;  // high nibble code 3 means 9 after a high nibble of 0
    Kivo1TestPlane s(640);
    s.RepeatColour(3, 0x3C);
    BundleFixture f(kKivo1Colours);
    Stream st(s.bits);
    Kivo1ReadColourBundle(&f.b, &st.r, &context);
    EXPECT_EQ(f.Values(), (std::vector<uint8_t>{0x9C, 0x9C, 0x9C}));
    EXPECT_EQ(context.previousHigh, 9u);
  }
  {
    SCOPED_TRACE("pattern bytes: low nibble first");
    Kivo1TestPlane s(640);
    s.Patterns({0xA5, 0x0F});
    BundleFixture f(kKivo1Patterns);
    Stream st(s.bits);
    Kivo1ReadPatternBundle(&f.b, &st.r);
    EXPECT_EQ(f.Values(), (std::vector<uint8_t>{0xA5, 0x0F}));
    EXPECT_EQ(st.Consumed(), s.bits.count);
  }
}

// A tree code that would need a word at or past the end bound closes the bundle and drops what the
// refill stored; the count and flag fields are read regardless.
TEST(Kivo1Bundles, TreeCodesPastTheEndBoundClose) {
  Kivo1TestPlane s(640);
  // Count and flag take 14 bits. The three words that may be loaded hold 96, so 82 remain: enough
  // for 20 codes, with 2 bits left over for a code that needs 4. The vector itself is longer than
  // 12 bytes, so the third word lies inside it.
  s.Count(kKivo1Runs, 40).Field(0, 1);
  for (int i = 0; i < 40; ++i) s.Field(uint32_t(i % 16), 4);
  std::vector<uint8_t> bytes = s.Bytes();
  BundleFixture f(kKivo1Runs);
  Kivo1BitReader r;
  Kivo1BrStart(&r, bytes.data(), 8, 0);  // the data ends after two words; the bound is a word later
  Kivo1ReadRunBundle(&f.b, &r);
  EXPECT_TRUE(f.Closed());
  EXPECT_EQ(r.next, 12u);
  EXPECT_TRUE(Kivo1BrExhausted(&r));
}

}  // namespace
