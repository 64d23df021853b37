/*
 * Tests the frame syntax writer from its smallest codes up to whole frames. Single codes are
 * compared with bit strings worked out by hand, and the size functions with the length of what
 * gets written. Whole records are assembled and then compared with expected bits, or read back by
 * TestFrameReader and compared field by field. That reader takes size, plane presence, key flag
 * and slice rows from the record, then parses header, edge bitmaps and macroblocks in stream
 * order, because each macroblock is predicted from neighbours read earlier. Bit strings show the
 * first bit of the stream first, and fixed-width numbers go in lowest bit first.
 */
#include "kivo/encode/kivo2_frame_fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>

#include "kivo/encode/testing/kivo2_test_bit_reader.h"
#include "kivo/encode/testing/kivo2_test_streams.h"

namespace {

// ---- Macroblock codes ---------------------------------------------------------------------------

TEST(Kivo2MbCodes, KindCodesFollowTheKindList) {
  // The code depends on the place of a kind in the list, not on the kind: place 0 is 1, place 1 is
  // 01, place 2 is 000 and place 3 is 001. Kind 0 stands last here, so it gets 001.
  const uint8_t list[4] = {2, 3, 1, 0};
  const char* expected[4] = {"001", "000", "1", "01"};  // by kind 0..3
  for (uint8_t kind = 0; kind < 4; ++kind) {
    TestStream s;
    Kivo2EncWriteKind(&s.w, list, kind);
    EXPECT_EQ(s.Bits(), expected[kind]) << int(kind);
  }
  uint8_t l[4] = {2, 3, 1, 0};
  // A used kind moves up by one place only and does not jump to the front: 1 swaps with 3, and
  // later 0, in the last place, also swaps with 3.
  Kivo2EncUpdateKindList(l, 1);
  EXPECT_EQ(std::vector<uint8_t>(l, l + 4), (std::vector<uint8_t>{2, 1, 3, 0}));
  Kivo2EncUpdateKindList(l, 2);  // already first
  EXPECT_EQ(std::vector<uint8_t>(l, l + 4), (std::vector<uint8_t>{2, 1, 3, 0}));
  Kivo2EncUpdateKindList(l, 0);
  EXPECT_EQ(std::vector<uint8_t>(l, l + 4), (std::vector<uint8_t>{2, 1, 0, 3}));
}

TEST(Kivo2MbCodes, QuantiserCodes) {
  struct Case {
    int q, predicted;
    const char* bits;
  };
  // The size of the difference comes first and its sign last, where 1 means below the prediction.
  // Sizes 0, 1 and 2 are 1, 01 and 001; 3 and 4 are 0001 and one bit; from 5 on it is 0000 and the
  // size less 5 in five bits. 36 gives 31, or 11111, so the whole range 0..36 fits. A difference
  // of 0 has no sign bit.
  const Case cases[] = {
      {16, 16, "1"},         {17, 16, "01" "0"},     {15, 16, "01" "1"},    {18, 16, "001" "0"},
      {19, 16, "00010" "0"}, {12, 16, "00011" "1"},  {21, 16, "0000" "00000" "0"},
      {0, 36, "0000" "11111" "1"},                   {36, 0, "0000" "11111" "0"},
  };
  for (const Case& c : cases) {
    TestStream s;
    Kivo2EncWriteQuantDelta(&s.w, c.q, c.predicted);
    EXPECT_EQ(s.Bits(), c.bits) << c.q << " against " << c.predicted;
  }
  // Arguments are the presence of left and above, then the left, above and above-left values. With
  // no neighbour the prediction is 16, with one it is that neighbour's value, and with both it is
  // the middle one of the three: 3, 9, 5 gives 5 and 30, 9, 5 gives 9.
  EXPECT_EQ(Kivo2EncPredictQuant(false, false, 3, 4, 5), 16);
  EXPECT_EQ(Kivo2EncPredictQuant(true, false, 3, 4, 5), 3);
  EXPECT_EQ(Kivo2EncPredictQuant(false, true, 3, 4, 5), 4);
  EXPECT_EQ(Kivo2EncPredictQuant(true, true, 3, 9, 5), 5);
  EXPECT_EQ(Kivo2EncPredictQuant(true, true, 30, 9, 5), 9);
}

TEST(Kivo2MbCodes, FourAreaPatternCodes) {
  struct Case {
    uint32_t pattern, predicted;
    const char* bits;
  };
  // The number of predicted blocks picks the form. With 8 or more the pattern is inverted first,
  // so a full pattern against a full prediction costs as little as an empty one against none. With
  // 4 to 12 the 16 bits go in raw, otherwise one nibble per area. The run code set follows only
  // when at least one block is coded.
  const Case cases[] = {
      {0, 0, "1"},                                  // nothing coded, nothing predicted
      {0x10000, 0x0, "1"},                          // no block: the set bit is not written
      {0x0010, 0, "0" "1" "0" "1000" "1" "1" "0"},  // per area: nibble 0 -> 1, else 0 and the nibble; set 0
      {0x1F000 & 0x1FFFF, 0, "0" "1" "1" "1" "0" "1111" "1"},
      {0xFFFF, 0xFFFF, "1" "0"},                    // eight or more predicted: inverted, so all set is g = 0
      {0xFFF0, 0xFFFF, "0" "0" "1111" "1" "1" "1" "0"},
      {0x00F0, 0x000F, "0" "0000111100000000" "0"},  // 4 predicted: min(4, 12) > 3, raw 16 bits
      {0x00F0, 0x0FFF, "0" "1111000011111111" "0"},  // 12 predicted: raw inverted
      {0x00F0, 0x0007, "0" "1" "0" "1111" "1" "1" "0"},  // 3 predicted: nibbles
  };
  for (const Case& c : cases) {
    TestStream s;
    Kivo2EncWriteChoice16(&s.w, c.pattern, c.predicted);
    EXPECT_EQ(s.Bits(), c.bits) << std::hex << c.pattern << " against " << c.predicted;
  }
}

// The coder sizes pattern codes without writing them: the sizes must be those of the codes written.
TEST(Kivo2MbCodes, PatternCodeSizesMatchTheCodes) {
  std::mt19937 rng(7);
  // i % 17 widens the mask of the predicted pattern from no bits to all 16, so both the nibble and
  // the raw form, inverted or not, come up.
  for (int i = 0; i < 4000; ++i) {
    // Predicted patterns of every block count, coded patterns sparse to full.
    const uint32_t predicted = (rng() & ((1u << (i % 17)) - 1)) | (rng() & kKivo2PatternSetBit);
    // The AND of two draws sets a block in about one case of four. When i % 3 is 2 the shift by 16
    // leaves bit 16 clear, so those rounds have run code set 0.
    const uint32_t pattern = rng() & (rng() >> (i % 3 * 8)) & 0x1FFFF;
    TestStream four, chroma;
    Kivo2EncWriteChoice16(&four.w, pattern, predicted);
    // The mask 0x1000F keeps the four chroma blocks and the run code set bit, which stays at bit
    // 16 for both plane shapes.
    Kivo2EncWriteChoice4(&chroma.w, pattern & 0x1000F, predicted & 0x1000F);
    EXPECT_EQ(Kivo2EncChoice16Bits(pattern, predicted), four.Bits().size()) << std::hex << pattern << " " << predicted;
    EXPECT_EQ(Kivo2EncChoice4Bits(pattern & 0x1000F, predicted & 0x1000F), chroma.Bits().size())
        << std::hex << pattern << " " << predicted;
  }
}

// The coder sizes the kind and quantiser codes of its tries without writing them.
TEST(Kivo2MbCodes, KindAndQuantiserCodeSizesMatchTheCodes) {
  // The list must start in ascending order: next_permutation then steps through all 24 orders and
  // returns false after the last, which ends the loop.
  uint8_t list[4] = {0, 1, 2, 3};
  do {
    for (uint8_t kind = 0; kind < 4; ++kind) {
      TestStream s;
      Kivo2EncWriteKind(&s.w, list, kind);
      EXPECT_EQ(Kivo2EncKindBits(list, kind), s.Bits().size()) << int(kind);
    }
  } while (std::next_permutation(list, list + 4));
  // All 37 x 37 pairs are tried, so each difference from -36 to 36 is sized.
  for (int q = 0; q <= 36; ++q) {
    for (int predicted = 0; predicted <= 36; ++predicted) {
      TestStream s;
      Kivo2EncWriteQuantDelta(&s.w, q, predicted);
      EXPECT_EQ(Kivo2EncQuantDeltaBits(q, predicted), s.Bits().size()) << q << " against " << predicted;
    }
  }
}

TEST(Kivo2MbCodes, ChromaPatternCodes) {
  struct Case {
    uint32_t pattern, predicted;
    const char* bits;
  };
  // One bit says that the pattern is as expected: the predicted set, with all four blocks when two
  // or more were predicted and none otherwise. If either part differs, four block bits and the set
  // follow. Unlike a four-area plane, a chroma plane writes its set even without a block, as
  // 0x10000 shows. 0x5 appears as 1010 because block 0 comes first.
  const Case cases[] = {
      {0, 0, "1"},                    // expected: set 0, no block
      {0, 0x1, "1"},                  // one predicted block still expects none
      {0xF, 0x3, "1"},                // two predicted blocks expect all four
      {0x1000F, 0x10003, "1"},        // and the predicted set
      {0xF, 0x10003, "0" "1111" "0"},
      {0x10000, 0, "0" "0000" "1"},
      {0x5, 0x3, "0" "1010" "0"},
  };
  for (const Case& c : cases) {
    TestStream s;
    Kivo2EncWriteChoice4(&s.w, c.pattern, c.predicted);
    EXPECT_EQ(s.Bits(), c.bits) << std::hex << c.pattern << " against " << c.predicted;
  }
}

// ---- Edge bitmaps -------------------------------------------------------------------------------

// Independent reading of a coded edge bitmap of n flags.
std::vector<uint8_t> ReadEdgeBitmap(TestBitReader& r, int n) {
  std::vector<uint8_t> flags;
  // A first bit of 0 selects the raw form, with one bit per flag and no tokens.
  if (r.Bit() == 0) {
    for (int i = 0; i < n; ++i) flags.push_back(uint8_t(r.Bit()));
    return flags;
  }
  // True when the last run stopped before its limit. The next flag must then be the opposite
  // value, so that value is not in the stream. Ten ones followed by zeros in a bitmap of 40 are a
  // token for 7 ones with count 3, after which the next token starts with a zero that needs no
  // bit.
  bool changed = false;
  uint8_t runValue = 0;
  while (int(flags.size()) < n) {
    int rest = n - int(flags.size());
    // Width of the count field, which narrows as fewer flags remain. It must be worked out from
    // the flags left before the token, as the writer and the reader have nothing else to agree on.
    int k = rest < 4 ? 2 : rest < 16 ? 4 : 5;
    // Flags a run token covers before its count. A token takes 1 + 1 + k bits, or 1 + k when the
    // value is implied, and covers just as many flags, so a run costs no more than its flags
    // unless the bitmap ends first.
    int p = std::min(rest, changed ? k + 1 : k + 2);
    if (r.Bit() == 1) {
      runValue = changed ? runValue ^ 1 : uint8_t(r.Bit());
      flags.insert(flags.end(), size_t(p), runValue);
      changed = false;
      // When the token itself reaches the end of the bitmap there is no count field.
      if (rest > p) {
        int limit = std::min(rest - p, (1 << k) - 1);
        int count = int(r.Bits(k));
        flags.insert(flags.end(), size_t(count), runValue);
        // A count at its limit means either that the bitmap is full or that the field could hold
        // no more. The run may go on in that case, so the next token has to send its value again.
        changed = count < limit;
      }
    } else {
      // A literal token holds up to five flags. After a run that stopped early the first of them
      // is known, and only the other four take bits.
      flags.push_back(changed ? runValue ^ 1 : uint8_t(r.Bit()));
      int literal = rest <= 5 ? rest : 5;
      for (int j = 1; j < literal; ++j) flags.push_back(uint8_t(r.Bit()));
      changed = false;
    }
  }
  return flags;
}

std::vector<uint32_t> Pack(const std::vector<uint8_t>& flags) {
  // Flags go lowest bit first into 32-bit words. The extra word keeps the array non-empty for no
  // flags and leaves a zero word after the last flag: 100 flags give 4 + 1 words.
  std::vector<uint32_t> words((flags.size() + 31) / 32 + 1);
  for (size_t i = 0; i < flags.size(); ++i) words[i / 32] |= uint32_t(flags[i]) << (i % 32);
  return words;
}

TEST(Kivo2MbCodes, EdgeBitmapWorkedCases) {
  // With 100 flags left k is 5, so each token covers 7 flags plus its count: 7 + 31, 7 + 31, and 7
  // + 17 for the last 24. The first two counts are at their limit, which is why the value bit is
  // repeated.
  TestStream hundred;
  Kivo2EncWriteEdgeBitmap(&hundred.w, Pack(std::vector<uint8_t>(100, 1)).data(), 100);
  // Form bit, then three run tokens of 1, the value and a 5-bit count: 31, 31, 17.
  EXPECT_EQ(hundred.Bits(), "1" "1" "1" "11111" "1" "1" "11111" "1" "1" "10001");

  // A single flag takes two bits raw but three as form bit, run bit and value, so the raw form is
  // expected.
  for (uint8_t flag : {0, 1}) {
    TestStream one;
    Kivo2EncWriteEdgeBitmap(&one.w, Pack({flag}).data(), 1);
    EXPECT_EQ(one.Bits(), std::string("0") + char('0' + flag));
  }

  // Alternating flags have no runs. Tokens would need eight literals of 6 bits and the form bit,
  // 49 bits in all, against 41 for the raw form.
  std::vector<uint8_t> alternating(40);
  for (size_t i = 0; i < alternating.size(); ++i) alternating[i] = uint8_t(i & 1);
  TestStream raw;
  Kivo2EncWriteEdgeBitmap(&raw.w, Pack(alternating).data(), 40);
  std::string expected = "0";
  for (uint8_t f : alternating) expected += char('0' + f);
  EXPECT_EQ(raw.Bits(), expected);
}

TEST(Kivo2MbCodes, EdgeBitmapsReadBack) {
  std::mt19937 rng(11);
  for (int iter = 0; iter < 3000; ++iter) {
    // The first 1000 rounds stay at 40 flags or fewer, where the narrow count fields near the end
    // of a bitmap matter most; later rounds go up to 600.
    int n = 1 + int(rng() % (iter < 1000 ? 40 : 600));
    std::vector<uint8_t> flags(static_cast<size_t>(n));
    // Style 0 is noise, style 1 a constant value with single exceptions, and style 2 carries the
    // changed value on, which gives runs of about twelve flags.
    int style = iter % 3;
    uint8_t value = uint8_t(rng() & 1);
    for (int i = 0; i < n; ++i) {
      if (style == 0) {
        flags[i] = uint8_t(rng() & 1);
      } else if (style == 1) {
        flags[i] = rng() % 10 == 0 ? value ^ 1 : value;
      } else {
        flags[i] = value = rng() % 12 == 0 ? value ^ 1 : value;
      }
    }
    TestStream s;
    Kivo2EncWriteEdgeBitmap(&s.w, Pack(flags).data(), n);
    // The raw form costs one bit more than the flags, so the chosen form must never be longer than
    // that.
    ASSERT_LE(s.count(), size_t(n) + 1);
    s.Bits();
    TestBitReader r(s.buffer);
    ASSERT_EQ(ReadEdgeBitmap(r, n), flags) << "n " << n << " style " << style;
    // Equal flags are not enough: the reader must also stop at the exact end, or whatever follows
    // the bitmap in a frame would be read from the wrong bit.
    ASSERT_EQ(r.pos(), s.count());
  }
}

// ---- Test-side frame reader ---------------------------------------------------------------------

// Reads a frame block back into frame fields, written from the format's description apart from the
// writer; it shares only the vector and quantiser prediction rules with the library.
struct TestMbRecord {
  uint8_t kindList[4];
  uint8_t quant[2];
  // First index 0 is intra and 1 is motion with residual. Bits 0..15 are the blocks and bit 16 is
  // the run code set.
  uint32_t pattern[2][kKivo2Planes];
  Kivo2EncVector kept[4];
};

// Parses a block from front to back. Read handles the header and the slices, ReadMacroblock
// rebuilds the neighbour state and ReadPlane the coefficients. Only kind, position and earlier
// records decide what comes next in the stream, so one wrong bit tends to spoil everything after
// it in the slice; the first reported mismatch is the one to look at.
class TestFrameReader {
 public:
  TestFrameReader(const Kivo2EncFrameFields& shape, const std::vector<uint8_t>& block)
      : shape_(shape), block_(block), grid_(Kivo2EncFrameGridOf(shape.width, shape.height)) {}

  // Returns the fields read; failures are reported through gtest.
  Kivo2EncFrameFields Read() {
    Kivo2EncFrameFields f;
    // These fields are copied, not parsed, so comparing them with the source record would prove
    // nothing; ExpectSameFrame leaves them out.
    f.width = shape_.width;
    f.height = shape_.height;
    f.alphaPresent = shape_.alphaPresent;
    f.hdrPresent = shape_.hdrPresent;
    f.key = shape_.key;
    f.sliceStartRows = shape_.sliceStartRows;
    TestBitReader r(block_);
    uint32_t word = r.Bits(32);
    EXPECT_EQ(word & kKivo2FrameFixedBits, kKivo2FrameFixedBits);
    f.strength = uint8_t(word & 0xFF);
    f.verticalOff = word & kKivo2FrameVerticalOff;
    f.horizontalOff = word & kKivo2FrameHorizontalOff;
    f.edgeBitmaps = word & kKivo2FrameEdgeBitmaps;
    f.constantAlpha = word & kKivo2FrameConstantAlpha;
    f.alphaValue = uint8_t(word >> 24);
    const int slices = int(shape_.sliceStartRows.size()) + 1;
    // The header is the frame word and one offset for each slice after the first, but never less
    // than two words. One slice still has an offset word, which must be 0, and three slices take
    // 12 bytes.
    const int headerWords = std::max(slices, 2);
    // Slice 0 has no stored offset, as it starts right after the header.
    std::vector<size_t> starts = {size_t(headerWords) * 32};
    for (int k = 1; k < headerWords; ++k) {
      uint32_t offset = r.Bits(32);
      if (k < slices) starts.push_back(size_t(offset) * 8);
      else EXPECT_EQ(offset, 0u);
    }
    // The end of the block closes the last slice, so starts[k + 1] exists for every slice below.
    starts.push_back(block_.size() * 8);
    // The header has just been read, so the reader stands at the start of slice 0, where the
    // bitmaps lie: horizontal first, then vertical, with nothing stored for a direction that is
    // off.
    if (f.edgeBitmaps && !f.horizontalOff) f.horizontalEdges = ReadEdgeBitmap(r, grid_.horizontalEdges);
    if (f.edgeBitmaps && !f.verticalOff) f.verticalEdges = ReadEdgeBitmap(r, grid_.verticalEdges);

    alphaCoded_ = f.alphaPresent && !f.constantAlpha;
    records_.assign(size_t(grid_.columns * grid_.rows), TestMbRecord{});
    f.macroblocks.assign(records_.size(), Kivo2EncMbFields{});
    // First row of each slice, with the row count as closing entry: starts 3 and 5 in a frame of 8
    // rows give 0, 3, 5, 8.
    std::vector<int> firstRows = {0};
    firstRows.insert(firstRows.end(), shape_.sliceStartRows.begin(), shape_.sliceStartRows.end());
    firstRows.push_back(grid_.rows);
    for (int k = 0; k < slices; ++k) {
      // Slice 0 is not sought. Its start is where the bitmaps begin, and seeking there would read
      // them again as macroblocks.
      if (k > 0) {
        EXPECT_EQ(starts[k] % 32, 0u);
        r.Seek(starts[k]);
      }
      for (int row = firstRows[k]; row < firstRows[k + 1]; ++row) {
        for (int column = 0; column < grid_.columns; ++column) {
          ReadMacroblock(r, row, column, row == firstRows[k], &f.macroblocks[row * grid_.columns + column]);
        }
      }
      // A slice may stop short of the next one, but the bits between must all be 0.
      EXPECT_LE(r.pos(), starts[k + 1]) << "slice " << k << " runs into the next";
      while (r.pos() < starts[k + 1]) EXPECT_EQ(r.Bit(), 0u) << "padding of slice " << k;
    }
    return f;
  }

 private:
  void ReadMacroblock(TestBitReader& r, int row, int column, bool firstRowOfSlice, Kivo2EncMbFields* mb) {
    const int index = row * grid_.columns + column;
    // The row above counts as absent in the first row of a slice even though it has been read.
    // This is what keeps a slice decodable without the others.
    const bool hasLeft = column > 0, hasAbove = !firstRowOfSlice;
    const TestMbRecord* left = hasLeft ? &records_[index - 1] : nullptr;
    const TestMbRecord* above = hasAbove ? &records_[index - grid_.columns] : nullptr;
    const TestMbRecord* aboveLeft = hasLeft && hasAbove ? &records_[index - grid_.columns - 1] : nullptr;
    TestMbRecord rec = {};
    // The kind order is handed on from the left only, so each row starts again from the fixed
    // first order.
    std::copy_n(left ? left->kindList : kKivo2FirstKindList, 4, rec.kindList);
    int pos = 0;
    if (!shape_.key) {
      if (r.Bit() == 0) pos = r.Bit() == 1 ? 1 : 2 + int(r.Bit());
    } else {
      // A key frame stores no kind. The place of intra is still looked up, because the list is
      // updated below in the same way for both sorts of frame.
      pos = int(std::find(rec.kindList, rec.kindList + 4, kKivo2MbIntra) - rec.kindList);
    }
    mb->kind = rec.kindList[pos];
    if (pos > 0) std::swap(rec.kindList[pos - 1], rec.kindList[pos]);

    Kivo2EncVectorNeighbours nb = {left ? left->kept : nullptr, above ? above->kept : nullptr,
                                   aboveLeft ? aboveLeft->kept : nullptr};
    if (mb->kind == kKivo2MbMotion || mb->kind == kKivo2MbMotionResidual) {
      // One bit tells whether the four quarters share a vector. If so, one x and one y difference
      // follow; otherwise all four x differences come before the four y differences.
      const bool equal = r.Bit() == 1;
      const int n = equal ? 1 : 4;
      int32_t d[2][4];
      for (auto& component : d) {
        for (int q = 0; q < n; ++q) component[q] = ReadDiff(r);
      }
      // With a left neighbour but none above, the quarters are worked out as 0, 2, 1, 3.
      // Prediction reads quarters already filled in mb->vectors, so another order would use
      // vectors that are still zero. The differences stay stored by quarter number, hence d is
      // indexed through order as well.
      static const int kLeftOnly[4] = {0, 2, 1, 3}, kPlain[4] = {0, 1, 2, 3};
      const int* order = hasLeft && !hasAbove ? kLeftOnly : kPlain;
      for (int i = 0; i < n; ++i) {
        Kivo2EncVector pred, work[3];
        Kivo2EncPredictVector(&pred, work, mb->vectors, nb, order[i]);
        mb->vectors[order[i]] = {pred.x + d[0][order[i]], pred.y + d[1][order[i]]};
      }
      if (equal) std::fill(mb->vectors + 1, mb->vectors + 4, mb->vectors[0]);
      std::copy_n(mb->vectors, 4, rec.kept);
    } else if (mb->kind == kKivo2MbIntra) {
      // Intra codes no vectors but leaves its predicted ones for its neighbours. A copy leaves the
      // zeros that rec started with.
      Kivo2EncPredictVectorsInPlace(rec.kept, nb);
    }

    // Both classes are filled for every kind, so a copy between two intra macroblocks passes
    // quantiser and patterns on. Quantisers are predicted from up to three neighbours, patterns
    // from the left alone, with 0 in the first column.
    for (int cls = 0; cls < 2; ++cls) {
      rec.quant[cls] = uint8_t(Kivo2EncPredictQuant(hasLeft, hasAbove, left ? left->quant[cls] : 0,
                                                    above ? above->quant[cls] : 0, aboveLeft ? aboveLeft->quant[cls] : 0));
      for (int p = 0; p < kKivo2Planes; ++p) rec.pattern[cls][p] = left ? left->pattern[cls][p] : 0;
    }
    if (mb->kind == kKivo2MbIntra || mb->kind == kKivo2MbMotionResidual) {
      const int cls = mb->kind == kKivo2MbIntra ? 0 : 1;
      int d = 0;
      // Each further 0 moves on to a larger size: 1 is 0, 01 is 1, 001 is 2, 0001 and a bit is 3
      // or 4, and 0000 and five bits is 5 to 36.
      if (r.Bit() == 0) {
        if (r.Bit() == 1) d = 1;
        else if (r.Bit() == 1) d = 2;
        else if (r.Bit() == 1) d = 3 + int(r.Bit());
        else d = 5 + int(r.Bits(5));
      }
      // The sign bit exists only for a difference other than 0. The short circuit keeps it from
      // being read otherwise.
      int q = d > 0 && r.Bit() ? rec.quant[cls] - d : rec.quant[cls] + d;
      EXPECT_TRUE(q >= 0 && q <= 36) << "macroblock " << index;
      mb->quantiser = uint8_t(q);
      rec.quant[cls] = uint8_t(q);
      mb->chromaCoded = mb->kind == kKivo2MbIntra ? 1 : 0;
      for (int p = 0; p < kKivo2Planes; ++p) {
        // The chroma flag of motion with residual sits after the luma plane, not in the
        // macroblock's header, so it is read when the loop reaches the first chroma plane.
        // Declined chroma resets both predicted patterns to 0, while the pattern of an alpha or
        // fifth plane that is not coded stays as inherited.
        if (p == kKivo2PlaneU && mb->kind == kKivo2MbMotionResidual) {
          mb->chromaCoded = uint8_t(r.Bit());
          if (!mb->chromaCoded) rec.pattern[cls][kKivo2PlaneU] = rec.pattern[cls][kKivo2PlaneV] = 0;
        }
        bool coded = p == kKivo2PlaneLuma || ((p == kKivo2PlaneU || p == kKivo2PlaneV) && mb->chromaCoded) ||
                     (p == kKivo2PlaneAlpha && alphaCoded_) || (p == kKivo2PlaneHdr && shape_.hdrPresent);
        if (coded) rec.pattern[cls][p] = ReadPlane(r, p == kKivo2PlaneU || p == kKivo2PlaneV, rec.pattern[cls][p], &mb->planes[p]);
      }
    }
    records_[index] = rec;
  }

  static uint32_t ReadPlane(TestBitReader& r, bool chroma, uint32_t predicted, Kivo2EncPlaneFields* plane) {
    uint32_t pattern;
    if (chroma) {
      // The expectation keeps the predicted set and rounds the blocks to all or none, with two
      // predicted blocks enough for all.
      uint32_t expected = (predicted & 0x10000) | (std::popcount(predicted & 15) >= 2 ? 15 : 0);
      if (r.Bit() == 1) {
        pattern = expected;
      } else {
        pattern = r.Bits(4);
        pattern |= r.Bit() << 16;
      }
    } else {
      int i = std::popcount(predicted & 0xFFFF);
      uint32_t g = 0;
      if (r.Bit() == 0) {
        // Between 4 and 12 predicted blocks the pattern is raw; outside that range each area sends
        // 1 for empty, or 0 and its four bits.
        if (std::min(i, 16 - i) > 3) {
          g = r.Bits(16);
        } else {
          for (int area = 0; area < 4; ++area) {
            if (r.Bit() == 0) g |= r.Bits(4) << (4 * area);
          }
        }
      }
      // From 8 predicted blocks on, the stream holds the blocks that are missing. The inversion
      // has to come before the set bit, which depends on whether the real pattern has a block.
      pattern = i < 8 ? g : ~g & 0xFFFF;
      if (pattern != 0) pattern |= r.Bit() << 16;
    }
    const int blocks = chroma ? 4 : 16;
    plane->tableSet = uint8_t(pattern >> 16);
    plane->dcCoded = uint8_t(r.Bit());
    if (plane->dcCoded) {
      // DC residuals are all or nothing: with the flag set each block of the plane has one,
      // whether or not the pattern codes its AC values.
      for (int i = 0; i < blocks; ++i) plane->dc[i] = int16_t(ReadValue(r));
    }
    for (int b = 0; b < blocks; ++b) {
      if (pattern >> b & 1) ReadBlock(r, plane->tableSet, plane->ac[b]);
    }
    return pattern;
  }

  // Both are references, so the record and the block must outlive the reader.
  const Kivo2EncFrameFields& shape_;
  const std::vector<uint8_t>& block_;
  Kivo2EncFrameGrid grid_;
  bool alphaCoded_ = false;
  std::vector<TestMbRecord> records_;
};

void ExpectSameFrame(const Kivo2EncFrameFields& a, const Kivo2EncFrameFields& b) {
  EXPECT_EQ(a.strength, b.strength);
  EXPECT_EQ(a.horizontalOff, b.horizontalOff);
  EXPECT_EQ(a.verticalOff, b.verticalOff);
  EXPECT_EQ(a.edgeBitmaps, b.edgeBitmaps);
  EXPECT_EQ(a.horizontalEdges, b.horizontalEdges);
  EXPECT_EQ(a.verticalEdges, b.verticalEdges);
  EXPECT_EQ(a.constantAlpha, b.constantAlpha);
  EXPECT_EQ(a.alphaValue, b.alphaValue);
  // A fatal check, since the loop below indexes both lists. ASSERT leaves only this helper, so a
  // caller that wants to stop has to test for failure itself.
  ASSERT_EQ(a.macroblocks.size(), b.macroblocks.size());
  for (size_t i = 0; i < a.macroblocks.size(); ++i) {
    const Kivo2EncMbFields& x = a.macroblocks[i];
    const Kivo2EncMbFields& y = b.macroblocks[i];
    ASSERT_EQ(x.kind, y.kind) << "macroblock " << i;
    ASSERT_EQ(x.quantiser, y.quantiser) << "macroblock " << i;
    ASSERT_EQ(x.chromaCoded, y.chromaCoded) << "macroblock " << i;
    for (int q = 0; q < 4; ++q) ASSERT_EQ(x.vectors[q], y.vectors[q]) << "macroblock " << i << " quarter " << q;
    for (int p = 0; p < kKivo2Planes; ++p) {
      // The struct is two bytes followed by 16-bit values and has no padding, so comparing its
      // bytes is exact. It also covers fields that were not coded, which must be 0 on both sides.
      ASSERT_EQ(std::memcmp(&x.planes[p], &y.planes[p], sizeof(Kivo2EncPlaneFields)), 0)
          << "macroblock " << i << " plane " << p;
    }
  }
}

// ---- Frame assembly -----------------------------------------------------------------------------

Kivo2EncFrameFields EmptyFrame(int width, int height, std::vector<int> sliceStarts = {}) {
  Kivo2EncFrameFields f;
  f.width = width;
  f.height = height;
  f.sliceStartRows = std::move(sliceStarts);
  Kivo2EncFrameGrid g = Kivo2EncFrameGridOf(width, height);
  f.macroblocks.assign(size_t(g.columns * g.rows), Kivo2EncMbFields{});
  // A copy carries no fields, so a zeroed macroblock of this kind makes a valid delta frame that
  // tests can change piece by piece.
  for (auto& mb : f.macroblocks) mb.kind = kKivo2MbCopy;
  return f;
}

Kivo2EncFrameOutput Assemble(const Kivo2EncFrameFields& f) {
  Kivo2EncFrameOutput out;
  std::string error = Kivo2EncAssembleFrame(f, &out);
  // ASSERT cannot be used in a function that returns a value. After an error the test goes on with
  // an empty output.
  EXPECT_EQ(error, "");
  return out;
}

std::string BitString(const std::vector<uint8_t>& block, size_t from, size_t to) {
  TestBitReader r(block, from);
  std::string s;
  while (r.pos() < to) s += char('0' + r.Bit());
  return s;
}

std::string Bits(uint32_t value, int n) {
  std::string s;
  // Lowest bit first, as in the stream: Bits(12, 5) is 00110.
  for (int i = 0; i < n; ++i) s += char('0' + (value >> i & 1));
  return s;
}

TEST(Kivo2FrameFields, GridOfSizes) {
  // The width rounds up to 32 but the height only to 16, and edges lie between 8-pixel steps: 32 /
  // 8 - 1 = 3 vertical and 16 / 8 - 1 = 1 horizontal. Likewise 1080 becomes 1088, which gives 135.
  Kivo2EncFrameGrid g = Kivo2EncFrameGridOf(16, 16);
  EXPECT_EQ(g.columns, 1);
  EXPECT_EQ(g.rows, 1);
  EXPECT_EQ(g.horizontalEdges, 1);  // only the edge between rows 7 and 8
  EXPECT_EQ(g.verticalEdges, 3);
  g = Kivo2EncFrameGridOf(1920, 1080);
  EXPECT_EQ(g.columns, 60);
  EXPECT_EQ(g.rows, 34);
  EXPECT_EQ(g.decodedHeight, 1088);
  EXPECT_EQ(g.horizontalEdges, 135);
  EXPECT_EQ(g.verticalEdges, 239);
}

TEST(Kivo2FrameFields, OneIntraMacroblockKeyFrame) {
  Kivo2EncFrameFields f = EmptyFrame(16, 16);
  f.key = true;
  f.strength = 24;
  Kivo2EncMbFields& mb = f.macroblocks[0];
  mb.kind = kKivo2MbIntra;
  mb.quantiser = 18;
  mb.chromaCoded = 1;
  Kivo2EncPlaneFields& luma = mb.planes[kKivo2PlaneLuma];
  // The intra macroblock in the frame's corner is refused without coded DC residuals, so all three
  // planes set the flag, the chroma planes with residuals that are all 0.
  luma.dcCoded = 1;
  luma.dc[0] = -1;
  luma.ac[5][1] = 2;  // area 1, block 1
  luma.tableSet = 1;
  mb.planes[kKivo2PlaneU].dcCoded = 1;
  mb.planes[kKivo2PlaneV].dcCoded = 1;
  // Allowed although this plane codes no block, because a chroma pattern carries its set in any
  // case. The mismatch with the expected set 0 forces the long pattern code.
  mb.planes[kKivo2PlaneV].tableSet = 1;
  Kivo2EncFrameOutput out = Assemble(f);

  EXPECT_EQ(out.frameWord, 0x62000u | 24);
  ASSERT_EQ(out.block.size() % 4, 0u);
  EXPECT_EQ(BitString(out.block, 0, 64), Bits(0x62018, 32) + Bits(0, 32));
  std::string expected =
      "001" "0"  // quantiser 18 against 16: d = 2, sign 0 (no kind code in a key frame)
      // luma: pattern 0x20 against 0 (nibbles: area 0 empty, area 1 = 0010, areas 2, 3 empty), set 1
      "0" "1" "0" "0100" "1" "1" "1"
      "1" "101" + std::string(15, '0') +  // DC residuals: -1, then zeros
      "1" "100" "011" +                     // block 5: run 0 in set 1, value 2, end of block in set 1
      std::string("1") + "1" "0000" +       // first chroma: pattern as expected (none, set 0); DCs 0
      "0" "0000" "1" + "1" "0000";          // second chroma: set 1 differs from the expectation
  size_t start = out.layout[0].start;
  // One slice has a two-word header, and without edge bitmaps the first macroblock follows at
  // once.
  EXPECT_EQ(start, 64u);
  EXPECT_EQ(BitString(out.block, start, out.layout[0].end), expected);
  EXPECT_EQ(BitString(out.block, out.layout[0].end, out.block.size() * 8),
            std::string(out.block.size() * 8 - out.layout[0].end, '0'));
  // Storage sizes: luma 4 + 8 + 2 rounded up to 16, chroma 4 each.
  EXPECT_EQ(out.sliceStats[kKivo2PlaneLuma][0], 16u);
  EXPECT_EQ(out.sliceStats[kKivo2PlaneU][0], 4u);
  EXPECT_EQ(out.sliceStats[kKivo2PlaneAlpha][0], 0u);
}

TEST(Kivo2FrameFields, DeltaMacroblockLayout) {
  // A row of five macroblocks: a copy, motion with residual without chroma, then copies.
  Kivo2EncFrameFields f = EmptyFrame(160, 32);
  f.edgeBitmaps = true;
  f.horizontalOff = true;
  // 160 / 8 - 1 = 19 vertical edges. The horizontal direction is off and gets neither flags nor a
  // bitmap.
  f.verticalEdges.assign(19, 1);
  Kivo2EncMbFields& mb = f.macroblocks[1];
  mb.kind = kKivo2MbMotionResidual;
  // The copy to the left passes on the starting prediction of 16, so this quantiser costs a single
  // bit.
  mb.quantiser = 16;
  for (auto& v : mb.vectors) v = {-1, 0};  // predicted from the copy's zero vectors
  Kivo2EncFrameOutput out = Assemble(f);
  EXPECT_EQ(out.frameWord, 0x62000u | 0xFF | 0x8000 | 0x10000);
  // Vertical bitmap of 19 equal flags: form bit, one run token of 7 (value 1) and 12 more in 5 bits.
  EXPECT_EQ(BitString(out.block, 64, out.layout[0].start), "1" "1" "1" "00110");
  EXPECT_EQ(BitString(out.block, out.layout[0].start, out.layout[0].end), "000");  // position 2 of 2, 3, 1, 0
  std::string second =
      "000"          // position 2 of the list 2, 1, 3, 0 after the copy moved up
      "1" "010" "1"  // four equal vectors: x difference -1, y difference 0
      "1"            // quantiser 16 as predicted
      "1" "0"        // luma: no block, DC all predicted
      "0";           // no chroma
  EXPECT_EQ(BitString(out.block, out.layout[1].start, out.layout[1].end), second);
  EXPECT_EQ(out.records[1].kept[2], (Kivo2EncVector{-1, 0}));
  EXPECT_EQ(out.records[1].diffs[0], -1);
  // 3 moved up past 1, so the list is 2, 3, 1, 0 again and the next copy is at position 2.
  EXPECT_EQ(BitString(out.block, out.layout[2].start, out.layout[2].end), "000");
}

TEST(Kivo2FrameFields, SliceOffsetsAndPadding) {
  for (int slices : {1, 2, 3, 8}) {
    Kivo2TestFrameShape shape;
    shape.width = 200;
    // 300 rounds up to 304, which takes 10 macroblock rows, and 200 needs 7 columns. The 7 in the
    // layout index below is this column count.
    shape.height = 300;
    shape.sliceStartRows = Kivo2TestSliceStarts(10, slices);
    Kivo2EncFrameFields f;
    Kivo2TestRandomFrame(shape, 40 + slices, &f);
    Kivo2EncFrameOutput out = Assemble(f);
    const int headerWords = std::max(slices, 2);
    ASSERT_EQ(out.sliceOffsets.size(), size_t(slices));
    EXPECT_EQ(out.sliceOffsets[0], uint32_t(4 * headerWords));
    // Starts behind the 32-bit frame word, at the first offset.
    TestBitReader header(out.block, 32);
    for (int k = 1; k < headerWords; ++k) {
      uint32_t offset = header.Bits(32);
      if (k >= slices) {
        EXPECT_EQ(offset, 0u);
        continue;
      }
      EXPECT_EQ(offset, out.sliceOffsets[k]);
      EXPECT_EQ(offset % 4, 0u);
      EXPECT_GT(offset, out.sliceOffsets[k - 1]);
      // The slice's first macroblock starts at its offset.
      EXPECT_EQ(out.layout[size_t(f.sliceStartRows[k - 1]) * 7].start, size_t(offset) * 8);
    }
  }
}

TEST(Kivo2FrameFields, SlicesAreCodedIndependently) {
  // Slice k of a frame is exactly the slice data of a one-slice frame made of its rows alone.
  Kivo2TestFrameShape shape;
  shape.width = 160;
  shape.height = 256;
  shape.sliceStartRows = {3, 5};
  Kivo2EncFrameFields f;
  Kivo2TestRandomFrame(shape, 99, &f);
  // The bitmaps lead slice 0 and belong to the whole frame, so with them slice 0 could not match a
  // frame made of its rows alone.
  f.edgeBitmaps = false;
  f.horizontalEdges.clear();
  f.verticalEdges.clear();
  Kivo2EncFrameOutput whole = Assemble(f);
  const int columns = 5;
  const int firstRows[] = {0, 3, 5, 8};
  for (int k = 0; k < 3; ++k) {
    Kivo2EncFrameFields part = f;
    part.height = (firstRows[k + 1] - firstRows[k]) * 32;
    part.sliceStartRows.clear();
    part.macroblocks.assign(f.macroblocks.begin() + firstRows[k] * columns, f.macroblocks.begin() + firstRows[k + 1] * columns);
    Kivo2EncFrameOutput alone = Assemble(part);
    // The last slice has no following offset and runs to the end of the block. Both sides keep
    // their padding, so that is compared as well.
    size_t end = k + 1 < 3 ? whole.sliceOffsets[k + 1] : whole.block.size();
    std::vector<uint8_t> inFrame(whole.block.begin() + whole.sliceOffsets[k], whole.block.begin() + end);
    // Eight bytes skip the two header words of a one-slice frame.
    std::vector<uint8_t> single(alone.block.begin() + 8, alone.block.end());
    EXPECT_EQ(inFrame, single) << "slice " << k;
  }
}

TEST(Kivo2FrameFields, SliceStatisticsTakeTheLargestRow) {
  // 2 x 2 macroblocks in one slice; storage sizes count only intra and motion-with-residual ones.
  Kivo2EncFrameFields f = EmptyFrame(64, 64);
  auto intra = [](Kivo2EncMbFields* mb, int blocksWith3) {
    mb->kind = kKivo2MbIntra;
    mb->quantiser = 16;
    mb->chromaCoded = 1;
    for (int b = 0; b < blocksWith3; ++b) {
      for (int i = 1; i <= 3; ++i) mb->planes[kKivo2PlaneLuma].ac[b][i] = 1;
    }
  };
  // The sizes here follow from 4 for the plane, 8 for each coded block and 2 for each kept value,
  // rounded up to a multiple of 4: 4 + 8 + 6 = 18 becomes 20.
  intra(&f.macroblocks[0], 1);  // luma 4 + 14 = 18 -> 20
  for (int p = 0; p < 3; ++p) f.macroblocks[0].planes[p].dcCoded = 1;  // the corner codes its DCs
  intra(&f.macroblocks[1], 2);            // 4 + 28 = 32
  intra(&f.macroblocks[2], 0);            // 4; the rest of row 1 is a copy
  Kivo2EncFrameOutput out = Assemble(f);
  // Row 0 adds up to 20 + 32 = 52 and row 1 to 4; the larger row counts, not the sum of 56. For
  // chroma, row 0 has two empty planes of 4 each.
  EXPECT_EQ(out.sliceStats[kKivo2PlaneLuma][0], 52u);
  EXPECT_EQ(out.sliceStats[kKivo2PlaneU][0], 8u);
  EXPECT_EQ(out.layout[3].storage[kKivo2PlaneLuma], 0u);
}

TEST(Kivo2FrameFields, BadRecordsAreRefused) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*spoil)(Kivo2EncFrameFields*);
  };
  const Case cases[] = {
      {"size", [](Kivo2EncFrameFields* f) { f->width = 0; }},
      {"macroblock count", [](Kivo2EncFrameFields* f) { f->macroblocks.pop_back(); }},
      {"slice rows not increasing", [](Kivo2EncFrameFields* f) { f->sliceStartRows = {2, 2}; }},
      {"slice row at 0", [](Kivo2EncFrameFields* f) { f->sliceStartRows = {0}; }},
      {"slice row past the frame", [](Kivo2EncFrameFields* f) { f->sliceStartRows = {4}; }},
      {"fourteen slices", [](Kivo2EncFrameFields* f) {
         *f = EmptyFrame(32, 32 * 14);
         // Starts 1 to 13 are increasing and inside the 14 rows, so only the number of slices can
         // be the reason for refusal.
         for (int k = 1; k < 14; ++k) f->sliceStartRows.push_back(k);
       }},
      {"kind", [](Kivo2EncFrameFields* f) { f->macroblocks[1].kind = 4; }},
      {"delta kind in a key frame", [](Kivo2EncFrameFields* f) { f->key = true; }},
      {"quantiser 37", [](Kivo2EncFrameFields* f) { f->macroblocks[4].quantiser = 37; }},
      {"quantiser on a copy", [](Kivo2EncFrameFields* f) { f->macroblocks[1].quantiser = 3; }},
      {"vectors on a copy", [](Kivo2EncFrameFields* f) { f->macroblocks[1].vectors[2] = {1, 0}; }},
      {"DC residual 512", [](Kivo2EncFrameFields* f) { f->macroblocks[4].planes[0].dc[3] = 512; }},
      {"DC residual without dcCoded", [](Kivo2EncFrameFields* f) {
         f->macroblocks[4].planes[0].dcCoded = 0;
         f->macroblocks[4].planes[0].dc[3] = 1;
       }},
      {"chroma DC past four", [](Kivo2EncFrameFields* f) { f->macroblocks[4].planes[1].dc[4] = 1; }},
      {"coefficient 1026", [](Kivo2EncFrameFields* f) { f->macroblocks[4].planes[0].ac[0][9] = -1026; }},
      {"value at scan index 0", [](Kivo2EncFrameFields* f) { f->macroblocks[4].planes[0].ac[0][0] = 1; }},
      {"chroma block past four", [](Kivo2EncFrameFields* f) { f->macroblocks[4].planes[2].ac[4][1] = 1; }},
      {"run code set on an empty luma plane", [](Kivo2EncFrameFields* f) {
         // Only the coefficients are cleared. With no block in the pattern the set bit is not
         // written, so a set of 1 would be lost on reading back.
         std::fill(&f->macroblocks[4].planes[0].ac[0][0], &f->macroblocks[4].planes[0].ac[0][0] + 16 * 64, int16_t(0));
         f->macroblocks[4].planes[0].tableSet = 1;
       }},
      {"corner intra without DC residuals", [](Kivo2EncFrameFields* f) { f->macroblocks[0].planes[1].dcCoded = 0; }},
      {"intra without chroma", [](Kivo2EncFrameFields* f) {
         f->macroblocks[4].chromaCoded = 0;
         // The chroma planes are emptied too, so that the missing flag is the only thing wrong and
         // not leftover chroma data.
         f->macroblocks[4].planes[1] = f->macroblocks[4].planes[2] = Kivo2EncPlaneFields{};
       }},
      {"alpha plane in a frame without alpha", [](Kivo2EncFrameFields* f) { f->macroblocks[4].planes[3].dcCoded = 1; }},
      {"constant alpha without alpha", [](Kivo2EncFrameFields* f) { f->constantAlpha = true; }},
      {"edge flags of the wrong count", [](Kivo2EncFrameFields* f) {
         f->edgeBitmaps = true;
         // The base frame has 128 / 8 - 1 = 15 horizontal and 64 / 8 - 1 = 7 vertical edges, so
         // only the horizontal count is wrong.
         f->horizontalEdges.assign(3, 0);
         f->verticalEdges.assign(7, 0);
       }},
      {"edge bitmaps with both directions off", [](Kivo2EncFrameFields* f) {
         f->edgeBitmaps = true;
         f->horizontalOff = f->verticalOff = true;
       }},
      {"vector difference beyond 65535", [](Kivo2EncFrameFields* f) {
         f->macroblocks[1] = Kivo2EncMbFields{};
         f->macroblocks[1].kind = kKivo2MbMotion;
         for (auto& v : f->macroblocks[1].vectors) v = {70000, 0};
       }},
  };
  // A valid base: 64 x 128 (2 x 4 macroblocks), corner intra, copies, one intra inside.
  Kivo2EncFrameFields base = EmptyFrame(64, 128);
  // With two columns, macroblock 4 is the first of row 2. Both have a coded block in each plane,
  // which lets the cases spoil a single field.
  for (int i : {0, 4}) {
    Kivo2EncMbFields& mb = base.macroblocks[i];
    mb.kind = kKivo2MbIntra;
    mb.chromaCoded = 1;
    mb.quantiser = 10;
    for (int p = 0; p < 3; ++p) {
      mb.planes[p].dcCoded = 1;
      mb.planes[p].ac[1][2] = 5;
      mb.planes[p].tableSet = 1;
    }
  }
  Kivo2EncFrameOutput out;
  // The base has to pass, or the refusals below would show nothing about the spoilt field.
  ASSERT_EQ(Kivo2EncAssembleFrame(base, &out), "");
  for (const Case& c : cases) {
    Kivo2EncFrameFields f = base;
    c.spoil(&f);
    Kivo2EncFrameOutput spoilt;
    // A value no frame word here would have, so a write to the output before the refusal shows up.
    spoilt.frameWord = 12345;
    EXPECT_NE(Kivo2EncAssembleFrame(f, &spoilt), "") << c.name;
    EXPECT_EQ(spoilt.frameWord, 12345u) << c.name;
    EXPECT_TRUE(spoilt.block.empty()) << c.name;
  }
}

// ---- Test streams -------------------------------------------------------------------------------

struct Shape {
  int width, height, slices;
  bool alpha, hdr, key;
};

TEST(Kivo2TestStreams, RandomFramesReadBackFieldByField) {
  // The sizes include ones that are no multiple of 16 or 32. 33 x 1000, for instance, becomes 2
  // columns and 32 rows, the last of them only partly covered.
  const Shape shapes[] = {
      {16, 16, 1, false, false, true},   {16, 16, 1, false, false, false},  {32, 32, 1, true, false, false},
      {48, 80, 2, false, true, false},   {100, 70, 3, true, true, false},   {256, 256, 8, false, false, false},
      {256, 256, 8, true, true, true},   {640, 360, 3, false, false, false}, {1920, 1088, 1, false, false, false},
      {1920, 1088, 8, true, true, false}, {1920, 1080, 2, false, false, true}, {33, 1000, 8, false, true, false},
  };
  uint64_t seed = 1;
  for (const Shape& s : shapes) {
    // Frames above 500000 pixels run once and the smaller ones four times, each with a new seed.
    for (int repeat = 0; repeat < (s.width * s.height > 500000 ? 1 : 4); ++repeat) {
      Kivo2TestFrameShape shape;
      shape.width = s.width;
      shape.height = s.height;
      shape.alphaPresent = s.alpha;
      shape.hdrPresent = s.hdr;
      shape.key = s.key;
      shape.sliceStartRows = Kivo2TestSliceStarts(Kivo2EncFrameGridOf(s.width, s.height).rows, s.slices);
      // Makes sure the helper produced the number of slices asked for, so a shape cannot quietly
      // test fewer.
      ASSERT_EQ(int(shape.sliceStartRows.size()), s.slices - 1);
      Kivo2EncFrameFields f;
      Kivo2TestRandomFrame(shape, seed++, &f);
      Kivo2EncFrameOutput out;
      ASSERT_EQ(Kivo2EncAssembleFrame(f, &out), "") << s.width << "x" << s.height;
      Kivo2EncFrameFields back = TestFrameReader(f, out.block).Read();
      SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " slices " << s.slices << " seed " << seed - 1);
      ExpectSameFrame(back, f);
      // Stops at the first bad frame, as the fatal checks in ExpectSameFrame return only from that
      // function.
      if (testing::Test::HasFailure()) return;
    }
  }
}

TEST(Kivo2TestStreams, SameSeedSameFrame) {
  Kivo2TestFrameShape shape;
  shape.width = 96;
  shape.height = 64;
  Kivo2EncFrameFields a, b, c;
  Kivo2TestRandomFrame(shape, 5, &a);
  Kivo2TestRandomFrame(shape, 5, &b);
  Kivo2TestRandomFrame(shape, 6, &c);
  EXPECT_EQ(Assemble(a).block, Assemble(b).block);
  EXPECT_NE(Assemble(a).block, Assemble(c).block);
}

TEST(Kivo2TestStreams, ContentCoversTheSyntax) {
  // One entry for each value that has to turn up at least once over all seeds. This guards the
  // random frames: the read-back test says nothing about syntax they do not contain.
  std::vector<bool> kinds(4), quantisers(37), vectorClasses(17), dcExtremes(2), sets(2);
  bool emptyBlock = false, fullBlock = false, at63 = false, escape = false, sevenRun = false, chromaOff = false;
  bool rawBitmap = false, runBitmap = false, constantAlpha = false;
  size_t largestHeader = 0, largestPlane = 0, largestMb = 0;
  for (uint64_t seed = 0; seed < 12; ++seed) {
    Kivo2TestFrameShape shape;
    shape.width = 640;
    shape.height = 384;
    shape.alphaPresent = seed % 2 == 0;
    shape.hdrPresent = seed % 3 == 0;
    shape.sliceStartRows = Kivo2TestSliceStarts(12, 1 + int(seed % 4));
    Kivo2EncFrameFields f;
    Kivo2TestRandomFrame(shape, 1000 + seed, &f);
    Kivo2EncFrameOutput out = Assemble(f);
    constantAlpha = constantAlpha || f.constantAlpha;
    if (f.edgeBitmaps) {
      // The first bit of slice 0 is the form bit of the first bitmap, so it tells which of the two
      // forms the writer chose.
      size_t firstBit = 8 * out.sliceOffsets[0];
      (out.block[firstBit / 8] >> (firstBit % 8) & 1 ? runBitmap : rawBitmap) = true;
    }
    for (size_t i = 0; i < f.macroblocks.size(); ++i) {
      const Kivo2EncMbFields& mb = f.macroblocks[i];
      const Kivo2EncMbLayout& l = out.layout[i];
      kinds[mb.kind] = true;
      largestMb = std::max(largestMb, l.end - l.start);
      if (mb.kind == kKivo2MbMotion || mb.kind == kKivo2MbMotionResidual) {
        bool equal = std::all_of(mb.vectors, mb.vectors + 4, [&](const Kivo2EncVector& v) { return v == mb.vectors[0]; });
        for (int j = 0; j < 8; ++j) {
          // With four equal vectors only the first x and the first y difference are written, at
          // indexes 0 and 4. The others must not count as covered.
          if (equal && j % 4 != 0) continue;
          int bits = Kivo2EncVectorDiffBits(out.records[i].diffs[j]);
          // Code lengths 1, 3, 5 and so on map to classes 0, 1, 2. Length 32 is the exception and
          // gets class 16, since the division would put it in class 15.
          vectorClasses[bits == 32 ? 16 : (bits - 1) / 2] = true;
        }
      }
      if (mb.kind != kKivo2MbIntra && mb.kind != kKivo2MbMotionResidual) continue;
      quantisers[mb.quantiser] = true;
      chromaOff = chromaOff || !mb.chromaCoded;
      // Walks backwards, so each coded plane ends where the next coded one starts and the last at
      // the macroblock's end. The chroma flag lies between luma and chroma and is counted with
      // luma. A start of 0 can only mean not coded, as the header fills the first bits of the
      // block.
      size_t next = l.end;
      for (int p = kKivo2Planes - 1; p >= 0; --p) {
        if (l.plane[p] == 0) continue;
        largestPlane = std::max(largestPlane, next - l.plane[p]);
        next = l.plane[p];
      }
      largestHeader = std::max(largestHeader, l.plane[0] - l.start);
      for (const Kivo2EncPlaneFields& plane : mb.planes) {
        for (int16_t dc : plane.dc) {
          if (dc == 511) dcExtremes[0] = true;
          if (dc == -511) dcExtremes[1] = true;
        }
        for (const auto& block : plane.ac) {
          // Bit j stands for a kept value at scan index j. Index 0 is left out, so a full block is
          // all bits but the lowest.
          uint64_t mask = 0;
          for (int j = 1; j < 64; ++j) mask |= uint64_t(block[j] != 0) << j;
          if (mask == 0) emptyBlock = true;
          else sets[plane.tableSet] = true;
          fullBlock = fullBlock || mask == ~uint64_t(1);
          at63 = at63 || (mask >> 63);
          for (int j = 1; j < 57; ++j) sevenRun = sevenRun || ((mask >> j) & 0x7F) == 0x7F;
          int last = 0;
          for (int j = 1; j < 64; ++j) {
            if (!(mask >> j & 1)) continue;
            // Counts the zeros between kept values: kept values at 1 and 13 have 11 between them
            // and qualify. For the first kept value the count starts at index 1.
            escape = escape || j - last - 1 > 10;
            last = j;
          }
        }
      }
    }
  }
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(kinds[k]) << "kind " << k;
  for (int q = 0; q <= 36; ++q) EXPECT_TRUE(quantisers[q]) << "quantiser " << q;
  for (int k = 0; k <= 16; ++k) EXPECT_TRUE(vectorClasses[k]) << "vector difference code length class " << k;
  EXPECT_TRUE(dcExtremes[0] && dcExtremes[1]);
  EXPECT_TRUE(sets[0] && sets[1]);
  EXPECT_TRUE(emptyBlock && fullBlock && at63 && escape && sevenRun && chromaOff);
  EXPECT_TRUE(rawBitmap && runBitmap && constantAlpha);
  // These three limits are in bits, for the largest header, plane and macroblock seen over all
  // seeds.
  EXPECT_LE(largestHeader, 256u);
  EXPECT_LE(largestPlane, 16384u);
  EXPECT_LE(largestMb, 57344u);
}

TEST(Kivo2TestStreams, DenseFrameCodesEveryBlock) {
  Kivo2TestFrameShape shape;
  shape.width = 1920;
  shape.height = 1088;
  shape.key = true;
  shape.dense = true;
  Kivo2EncFrameFields f;
  Kivo2TestRandomFrame(shape, 1, &f);
  Kivo2EncFrameOutput out = Assemble(f);
  for (const Kivo2EncMbFields& mb : f.macroblocks) {
    ASSERT_EQ(mb.kind, kKivo2MbIntra);
    for (int p = 0; p < 3; ++p) {
      ASSERT_EQ(mb.planes[p].dcCoded, 1);
      // Each of the 16 luma and 4 chroma blocks must keep at least one value; the search starts at
      // scan index 1, as index 0 holds none.
      for (int b = 0; b < (p == 0 ? 16 : 4); ++b) {
        ASSERT_TRUE(std::any_of(mb.planes[p].ac[b] + 1, mb.planes[p].ac[b] + 64, [](int16_t v) { return v != 0; }));
      }
    }
  }
  // The frame has 60 x 34 = 2040 macroblocks, so this asks for about 392 bytes each on average.
  EXPECT_GT(out.block.size(), size_t(800'000));
}

}  // namespace
