// Coefficient entropy decoding: the big-endian bit reader, the adaptive Rice / exponential-Golomb
// codewords of the DC differences and run/level pairs, the pair table that decodes most pairs with one
// lookup, and the scan tables with their reduced forms.
#include <cstring>

#include "prores/prores_internal.h"

// Turns big-endian entropy-coded bytes into the 16-bit coefficients of one component, a
// power-of-two number of blocks. The bit reader is set up first; the coefficient decoder then
// takes the DCs of the blocks, followed by run/level pairs until the data or the positions run out
// or a check fails. Codebooks follow from values already decoded, so one wrong value derails what
// comes after it. The codeword routine both fills the pair table and serves as its fallback, which
// keeps the two paths in agreement.
const uint8_t kProResCodebooks[10] = {0x04, 0x28, 0x4C, 0x70, 0xB8, 0x05, 0x29, 0x4D, 0x06, 0x0A};

namespace {

// Indexes into kProResCodebooks, so both lists must keep the same order.
enum : uint8_t { kCb04, kCb28, kCb4C, kCb70, kCbB8, kCb05, kCb29, kCb4D, kCb06, kCb0A };

constexpr int kMaxRun = 2015;
constexpr int kMaxLevel = 16383;

uint8_t RunCodebook(int previousRun) {
  if (previousRun <= 1) return kCb06;
  if (previousRun <= 3) return kCb05;
  if (previousRun == 4) return kCb04;
  if (previousRun <= 8) return kCb29;
  if (previousRun <= 14) return kCb28;
  return kCb4C;
}

uint8_t LevelCodebook(int previousLevel) {
  if (previousLevel <= 1) return kCb0A;
  if (previousLevel == 2) return kCb05;
  if (previousLevel == 3) return kCb06;
  if (previousLevel == 4) return kCb04;
  if (previousLevel <= 8) return kCb28;
  return kCb4C;
}

uint8_t DcCodebook(int previousDifference) {
  const int magnitude = previousDifference < 0 ? -previousDifference : previousDifference;
  static constexpr uint8_t kByMagnitude[4] = {kCb04, kCb28, kCb4D, kCb70};
  return kByMagnitude[magnitude < 3 ? magnitude : 3];
}

// The run and level choices by previous value, as byte tables of codebook indexes.
struct ChoiceTables {
  // Indexed without a bounds check: the decoder must reject runs above kMaxRun and levels above
  // kMaxLevel before they become the previous values.
  uint8_t run[kMaxRun + 1];
  uint8_t level[kMaxLevel + 1];
  ChoiceTables() {
    for (int r = 0; r <= kMaxRun; ++r) run[r] = RunCodebook(r);
    for (int l = 0; l <= kMaxLevel; ++l) level[l] = LevelCodebook(l);
  }
};
const ChoiceTables kChoices;

// Indexed by run codebook, level codebook and the next ten bits. Length 0 sends the decoder to the
// codeword-by-codeword path; other lengths leave out the sign bit.
struct PairTable {
  ProResPairEntry entries[10 * 10 * 1024];
  PairTable() {
    std::memset(entries, 0, sizeof(entries));
    for (int runBook = 0; runBook < 10; ++runBook)
      for (int levelBook = 0; levelBook < 10; ++levelBook)
        for (uint32_t bits = 0; bits < 1024; ++bits) {
          // The zeros below the ten known bits stand for unknown data. They cannot affect an
          // accepted pair, because both codewords must end within the ten bits.
          const uint32_t window = bits << 22;
          const ProResCodeword run = ProResDecodeCodeword(window, kProResCodebooks[runBook]);
          if (run.length == 0 || run.length > 10) continue;
          const ProResCodeword level = ProResDecodeCodeword(window << run.length, kProResCodebooks[levelBook]);
          if (level.length == 0 || run.length + level.length > 10) continue;
          ProResPairEntry& e = entries[(runBook * 10 + levelBook) * 1024 + bits];
          e.length = uint16_t(run.length + level.length);
          // A byte is enough: the other codeword takes at least one bit, and the largest value in
          // nine bits or fewer is 95 (01111111 under 0xB8: 127 - 64 + 32).
          e.run = uint8_t(run.value);
          e.levelMinus1 = uint8_t(level.value);
        }
  }
};

// Codes 0, 1, 2, 3, 4 become 0, -1, 1, -2, 2.
inline int32_t SignedValue(uint32_t v) { return v & 1 ? -int32_t((v + 1) >> 1) : int32_t(v >> 1); }

}  // namespace

// The upper 32 bits of buffer are the current window, and valid counts the data bits loaded below
// it.
void ProResBitReaderInit(ProResBitReader* reader, const uint8_t* data, uint32_t length) {
  uint64_t left;
  if (length > 3) {
    reader->buffer = uint64_t(uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3]) << 32;
    reader->zeroFill = 0;
    reader->read = data + 4;
    left = length - 4;
  } else {
    uint32_t window = 0;
    for (uint32_t i = 0; i < length; ++i) window |= uint32_t(data[i]) << (24 - 8 * i);
    reader->buffer = uint64_t(window) << 32;
    // Counts the padding bits in the window: bytes AB CD give 0xABCD0000 and 16.
    reader->zeroFill = int32_t(32 - 8 * length);
    reader->read = data + length;
    left = 0;
  }
  // Bytes up to the next 4-byte boundary go below the window, so that later words load aligned.
  reader->valid = 0;
  // Distance up to the next multiple of 4: an address ending in binary 01 gives 3, an aligned one
  // 0.
  const uint32_t toBoundary = uint32_t(-reinterpret_cast<uintptr_t>(reader->read) & 3);
  if (toBoundary && left >= toBoundary) {
    for (uint32_t i = 0; i < toBoundary; ++i) reader->buffer |= uint64_t(reader->read[i]) << (24 - 8 * i);
    reader->read += toBoundary;
    reader->valid = int32_t(8 * toBoundary);
    left -= toBoundary;
  }
  // If too few bytes were left to reach the boundary, read stays unaligned, but at most 2 bytes
  // remain and the word range is empty.
  reader->wordsEnd = reader->read + left / 4 * 4;
  reader->end = reader->read + left;
}

// Up to switchBits leading zeros mean a Rice codeword: the zeros, a one, then rice low bits. More
// zeros mean exponential-Golomb. Length 0 marks a refused codeword, which callers must test before
// consuming.
ProResCodeword ProResDecodeCodeword(uint32_t window, uint8_t descriptor) {
  const int32_t switchBits = descriptor & 3, exp = (descriptor >> 2) & 7, rice = descriptor >> 5;
  // __builtin_clz is undefined for 0; 32 makes an empty window fail the length check below.
  const int32_t q = window ? __builtin_clz(window) : 32;
  if (q > switchBits) {
    const int32_t length = exp - switchBits + 2 * q;
    if (length > 32) return {0, 0};
    const uint32_t bits = uint32_t(uint64_t(window) >> (32 - length));
    // The offset continues where the Rice values stop: under 0xB8 they cover 0 to 31, and 01000000
    // gives 64 - 64 + 32 = 32.
    return {length, bits - (1u << exp) + (uint32_t(switchBits + 1) << rice)};
  }
  const int32_t length = q + 1 + rice;
  // With rice 0 the right shift would be by 32, which is undefined.
  const uint32_t r = rice ? (window << (q + 1)) >> (32 - rice) : 0;
  return {length, (uint32_t(q) << rice) + r};
}

const ProResPairEntry* ProResPairTable() {
  static const PairTable table;  // built once; concurrent first callers wait for it
  return table.entries;
}

// Stores only the DCs and the coded levels, so the caller must clear the blocks beforehand. An
// early end is not reported, and scan needs at least count entries.
void ProResDecodeCoefficients(ProResBitReader* reader, int16_t* blocks, int32_t blockExp, int32_t count,
                              int32_t strideExp, const int8_t* scan) {
  ProResBits b = ProResBitsOf(*reader);
  const ProResPairEntry* pairs = ProResPairTable();
  const int32_t blockCount = 1 << blockExp, blockMask = blockCount - 1;
  if (b.Window() == 0) return;

  // DC: the first value, then differences whose sign follows the previous difference's.
  ProResCodeword cw = ProResDecodeCodeword(b.Window(), 0xB8);
  if (cw.length == 0) return;
  b.Consume(cw.length);
  int16_t dc = int16_t(SignedValue(cw.value));
  blocks[0] = dc;
  // Selects 0x70 and a positive sign for the first difference.
  int32_t previousDifference = 3;
  for (int32_t k = 1; k < blockCount; ++k) {
    if (b.Window() == 0) return;
    cw = ProResDecodeCodeword(b.Window(), kProResCodebooks[DcCodebook(previousDifference)]);
    if (cw.length == 0) return;
    b.Consume(cw.length);
    // After a DC of -4, code 1 gives -1 (DC -5), and a second code 1 is negated to +1 (DC -4). A
    // zero difference counts as positive.
    const int32_t difference = previousDifference < 0 ? -SignedValue(cw.value) : SignedValue(cw.value);
    dc = int16_t(uint16_t(dc) + uint16_t(difference));
    blocks[size_t(k) << strideExp] = dc;
    previousDifference = difference;
  }

  // AC: run/level pairs over positions that go coefficient by coefficient across the blocks.
  const int32_t endPosition = count << blockExp;
  // The low blockExp bits of a position are the block, the rest the coefficient; those below
  // blockCount are the DCs. With four blocks, a first run of 3 leads to position 7: block 3,
  // coefficient 1.
  int32_t position = blockCount, previousRun = 4, previousLevel = 2;
  while (b.Window() != 0) {
    const uint8_t runBook = kChoices.run[previousRun], levelBook = kChoices.level[previousLevel];
    const uint32_t window = b.Window();
    const ProResPairEntry& e = pairs[(runBook * 10 + levelBook) * 1024 + (window >> 22)];
    int32_t run, level;
    bool negative;
    if (e.length) {
      run = e.run;
      level = e.levelMinus1 + 1;
      negative = (window << e.length) >> 31;
      b.Consume(e.length + 1);
    } else {
      cw = ProResDecodeCodeword(window, kProResCodebooks[runBook]);
      if (cw.length == 0) return;  // longer than the window: damaged data ends the component
      b.Consume(cw.length);
      // The level is read from a fresh window, since a long run codeword may leave too few bits in
      // the old one.
      if (b.Window() == 0) return;
      if (cw.value > uint32_t(kMaxRun)) return;
      run = int32_t(cw.value);
      cw = ProResDecodeCodeword(b.Window(), kProResCodebooks[levelBook]);
      // The level is the value plus 1, so 16382 is the last one accepted.
      if (cw.length == 0 || cw.value >= uint32_t(kMaxLevel)) return;
      b.Consume(cw.length);
      level = int32_t(cw.value) + 1;
      negative = b.Window() >> 31;
      b.Consume(1);
    }
    position += run;
    // Tested before the store, so scan is not read at or beyond count.
    if (position >= endPosition) return;
    blocks[(size_t(position & blockMask) << strideExp) + size_t(scan[position >> blockExp])] =
        int16_t(negative ? -level : level);
    ++position;
    previousRun = run;
    previousLevel = level;
  }
}

namespace {

// Maps coded order to row * 8 + column.
const int8_t kProgressive[64] = {0,  1,  8,  9,  2,  3,  10, 11, 16, 17, 24, 25, 18, 19, 26, 27,
                                 4,  5,  12, 20, 13, 6,  7,  14, 21, 28, 29, 22, 15, 23, 30, 31,
                                 32, 33, 40, 48, 41, 34, 35, 42, 49, 56, 57, 50, 43, 36, 37, 44,
                                 51, 58, 59, 52, 45, 38, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
const int8_t kInterlaced[64] = {0,  8,  1,  9,  16, 24, 17, 25, 2,  10, 3,  11, 18, 26, 19, 27,
                                32, 40, 33, 34, 41, 48, 56, 49, 42, 35, 43, 50, 57, 58, 51, 59,
                                4,  12, 5,  6,  13, 20, 28, 21, 14, 7,  15, 22, 29, 36, 44, 37,
                                30, 23, 31, 38, 45, 52, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};
// The first 16 entries of kProgressive renumbered for rows of four: slot 8 becomes 4.
const int8_t kProgressive4x4[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
const int8_t kProgressive2x2[4] = {0, 1, 2, 3};
const int8_t kProgressive1x1[1] = {0};
// Keeps all eight rows but four columns: slot 40 of kInterlaced (row 5) becomes 20.
const int8_t kInterlaced4x8[32] = {0,  4,  1,  5,  8,  12, 9,  13, 2,  6,  3,  7,  10, 14, 11, 15,
                                   16, 20, 17, 18, 21, 24, 28, 25, 22, 19, 23, 26, 29, 30, 27, 31};
const int8_t kInterlaced2x4[8] = {0, 2, 1, 3, 4, 6, 5, 7};
const int8_t kInterlaced1x2[2] = {0, 1};

}  // namespace

// The tables hold 64, 16, 4, 1 or, interlaced, 64, 32, 8, 2 entries for h 0 to 3, which limits the
// count given to the decoder. Other arguments give nullptr, which must not be passed on as scan.
const int8_t* ProResSelectScanTable(int32_t interlaceMode, int32_t h) {
  static const int8_t* const kProgressiveByH[4] = {kProgressive, kProgressive4x4, kProgressive2x2, kProgressive1x1};
  static const int8_t* const kInterlacedByH[4] = {kInterlaced, kInterlaced4x8, kInterlaced2x4, kInterlaced1x2};
  if (h < 0 || h > 3) return nullptr;
  if (interlaceMode == 0) return kProgressiveByH[h];
  if (interlaceMode == 1 || interlaceMode == 2) return kInterlacedByH[h];
  return nullptr;
}
