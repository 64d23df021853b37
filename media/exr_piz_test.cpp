// PIZ chunks made by hand: the bitmap limits, the code-length table's limits, codes beyond the fast
// table, runs, and over-subscribed code lengths. OpenEXR's own PIZ files are read in exr_read_test.
#include <gtest/gtest.h>

#include <vector>

#include "media/exr_internal.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bits most significant first.
struct BitPacker {
  Bytes bytes;
  uint64_t bits = 0;
  void Put(uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (bits % 8 == 0) bytes.push_back(0);
      if (value >> i & 1) bytes.back() |= uint8_t(0x80 >> (bits % 8));
      ++bits;
    }
  }
};

void Put32(Bytes* out, int32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(uint32_t(v) >> (8 * i)));
}

// One Huffman-coded symbol, or a run of `count` repeats (the run symbol and its 8 bits).
struct Token {
  int32_t symbol;
  int32_t count = -1;
};

// Huffman data for symbols im..iM (lengths[k] for symbol im + k; iM is the run symbol); `fields`
// overrides the 6-bit fields of the code-length table when not empty.
Bytes Huffman(int32_t im, const std::vector<int>& lengths, const std::vector<Token>& tokens,
              const std::vector<int>& fields = {}) {
  const int32_t iM = im + int32_t(lengths.size()) - 1;
  BitPacker table;
  for (int f : fields.empty() ? lengths : fields) table.Put(uint64_t(f), 6);
  // Canonical codes: the longest length starts at 0.
  uint64_t count[59] = {}, first[59] = {};
  for (int l : lengths) ++count[l];
  uint64_t next = 0;
  for (int l = 58; l > 0; --l) {
    first[l] = next;
    next = (first[l] + count[l]) >> 1;
  }
  std::vector<uint64_t> codes(lengths.size());
  for (size_t i = 0; i < lengths.size(); ++i)
    if (lengths[i]) codes[i] = first[lengths[i]]++;
  BitPacker data;
  for (const Token& t : tokens) {
    const size_t k = size_t(t.symbol - im);
    data.Put(codes[k], lengths[k]);
    if (t.count >= 0) data.Put(uint64_t(t.count), 8);
  }
  Bytes out;
  Put32(&out, im);
  Put32(&out, iM);
  Put32(&out, int32_t(table.bytes.size()));
  Put32(&out, int32_t(data.bits));
  Put32(&out, 0);
  out.insert(out.end(), table.bytes.begin(), table.bytes.end());
  out.insert(out.end(), data.bytes.begin(), data.bytes.end());
  return out;
}

// A chunk: the bitmap bytes smallest..largest (given), then the Huffman data.
Bytes Chunk(uint16_t smallest, uint16_t largest, const Bytes& bitmap, const Bytes& huffman) {
  Bytes out = {uint8_t(smallest), uint8_t(smallest >> 8), uint8_t(largest), uint8_t(largest >> 8)};
  out.insert(out.end(), bitmap.begin(), bitmap.end());
  Put32(&out, int32_t(huffman.size()));
  out.insert(out.end(), huffman.begin(), huffman.end());
  return out;
}

// Decodes a one-line HALF chunk of `width` samples; empty on failure.
std::vector<uint16_t> Decode(const Bytes& chunk, int32_t width) {
  const int32_t half = 1;
  std::vector<uint16_t> out(size_t(width), 0xABCD);
  ExrPizScratch scratch;
  if (!ExrDecodePiz(chunk.data(), chunk.size(), 2 * size_t(width), &half, 1, width, 1, reinterpret_cast<uint8_t*>(out.data()),
                    &scratch)) {
    EXPECT_EQ(out, std::vector<uint16_t>(size_t(width), 0xABCD)) << "a failed chunk leaves its output alone";
    return {};
  }
  return out;
}

// Values 0 and 1 with one-bit codes, symbol 2 the run symbol without code.
const std::vector<int> kTwoCodes = {1, 1, 0};

TEST(ExrPiz, BitmapLimits) {
  // The largest bitmap byte 8191 holds the value 65535: index 1 decodes to it.
  Bytes bitmap(1, 0x80);
  EXPECT_EQ(Decode(Chunk(8191, 8191, bitmap, Huffman(0, kTwoCodes, {{1}, {0}})), 2), (std::vector<uint16_t>{65535, 0}));
  EXPECT_TRUE(Decode(Chunk(8192, 8192, bitmap, Huffman(0, kTwoCodes, {{1}, {0}})), 2).empty());
  // The smallest above the largest: no bitmap bytes, a reverse table of 0 alone.
  EXPECT_EQ(Decode(Chunk(1, 0, {}, Huffman(0, kTwoCodes, {{0}, {0}})), 2), (std::vector<uint16_t>{0, 0}));
  // A bitmap range past the chunk.
  EXPECT_TRUE(Decode(Chunk(0, 100, Bytes(10, 0xFF), {}), 2).empty());
}

TEST(ExrPiz, CodeLengthTables) {
  const Bytes bitmap(1, 0xFE);  // values 1 to 7 are indexes 1 to 7
  // Symbols 0 to 14: lengths 1 to 13 for 0 to 12, 14 bits for 13 and the run symbol 14.
  std::vector<int> lengths;
  for (int l = 1; l <= 13; ++l) lengths.push_back(l);
  lengths.push_back(14);
  lengths.push_back(14);
  const std::vector<Token> tokens = {{3}, {14, 2}, {12}, {14, 0}, {1}};
  // 12 has a 13-bit code, beyond the fast table; the run of 0 stores nothing.
  const Bytes bitmap13 = {0xFE, 0x3F};  // values 1 to 13
  EXPECT_EQ(Decode(Chunk(0, 1, bitmap13, Huffman(0, lengths, tokens)), 5),
            (std::vector<uint16_t>{3, 3, 3, 12, 1}));

  // A table a symbol short: its last field lies past the table's bytes.
  std::vector<int> shortFields(lengths.begin(), lengths.end() - 1);
  EXPECT_TRUE(Decode(Chunk(0, 1, bitmap13, Huffman(0, lengths, tokens, shortFields)), 5).empty());
  // A table a symbol long: its zero run (field 59: two symbols) passes the last symbol.
  std::vector<int> longFields(lengths.begin(), lengths.end() - 1);
  longFields.push_back(59);
  EXPECT_TRUE(Decode(Chunk(0, 1, bitmap13, Huffman(0, lengths, tokens, longFields)), 5).empty());
  // Zero runs of every form: field 62 for 5 symbols, 63 and an 8-bit count for 6 or more.
  BitPacker table;
  table.Put(1, 6);    // symbol 0
  table.Put(62, 6);   // symbols 1 to 5
  table.Put(63, 6);   // 6 + 255: symbols 6 to 266
  table.Put(255, 8);
  table.Put(63, 6);   // 6 + 26: symbols 267 to 298
  table.Put(26, 8);
  table.Put(1, 6);    // symbol 299, the run symbol
  BitPacker data;     // symbol 0 is "0", the run symbol "1": a value, then a run of 2
  data.Put(0, 1);
  data.Put(1, 1);
  data.Put(2, 8);
  Bytes huffman;
  for (int32_t v : {0, 299, int32_t(table.bytes.size()), int32_t(data.bits), 0}) Put32(&huffman, v);
  huffman.insert(huffman.end(), table.bytes.begin(), table.bytes.end());
  huffman.insert(huffman.end(), data.bytes.begin(), data.bytes.end());
  EXPECT_EQ(Decode(Chunk(0, 0, Bytes(1, 0x20), huffman), 3), (std::vector<uint16_t>{0, 0, 0}));
  // The same table with its last run one symbol too long.
  BitPacker longer;
  longer.Put(1, 6);
  longer.Put(62, 6);
  longer.Put(63, 6);
  longer.Put(255, 8);
  longer.Put(63, 6);
  longer.Put(28, 8);  // symbols 267 to 300: past the run symbol
  Bytes broken;
  for (int32_t v : {0, 299, int32_t(longer.bytes.size()), int32_t(data.bits), 0}) Put32(&broken, v);
  broken.insert(broken.end(), longer.bytes.begin(), longer.bytes.end());
  broken.insert(broken.end(), data.bytes.begin(), data.bytes.end());
  EXPECT_TRUE(Decode(Chunk(0, 0, Bytes(1, 0x20), broken), 3).empty());
}

TEST(ExrPiz, BrokenCodesAndStreams) {
  const Bytes bitmap(1, 0x02);
  // Over-subscribed: three one-bit codes do not fit; their codes would pass 2^l.
  EXPECT_TRUE(Decode(Chunk(0, 0, bitmap, Huffman(0, {1, 1, 1}, {{0}})), 1).empty());
  std::vector<int> overfull(4100, 12);
  EXPECT_TRUE(Decode(Chunk(0, 0, bitmap, Huffman(0, overfull, {{0}})), 1).empty());
  // A run before any value, and a run past the expected count.
  EXPECT_TRUE(Decode(Chunk(0, 0, bitmap, Huffman(0, {1, 2, 2}, {{2, 1}})), 2).empty());
  EXPECT_TRUE(Decode(Chunk(0, 0, bitmap, Huffman(0, {2, 2, 1}, {{1}, {2, 5}})), 3).empty());
  // A stream that ends before the values do.
  EXPECT_TRUE(Decode(Chunk(0, 0, bitmap, Huffman(0, kTwoCodes, {{1}})), 2).empty());
  // Header limits: im above iM, iM past 65536, a table or bit count past the data.
  Bytes h = Huffman(0, kTwoCodes, {{1}, {1}});
  for (auto [at, value] : std::vector<std::pair<size_t, int32_t>>{{0, 3}, {4, 65537}, {0, -1}, {8, 1000}, {12, 1000}}) {
    Bytes broken = h;
    std::memcpy(&broken[at], &value, 4);
    EXPECT_TRUE(Decode(Chunk(0, 0, bitmap, broken), 2).empty()) << at << " " << value;
  }
  // A Huffman length past the chunk.
  Bytes chunk = Chunk(0, 0, bitmap, h);
  chunk[5] = 0xFF;
  EXPECT_TRUE(Decode(chunk, 2).empty());
  EXPECT_EQ(Decode(Chunk(0, 0, bitmap, h), 2), (std::vector<uint16_t>{1, 1}));
}

}  // namespace
