// The plane bitstream writer of first-generation video.
#include "kivo/encode/kivo1_plane_writer.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "kivo/decode/kivo1_bundles.h"
#include "kivo/decode/kivo1_transform.h"
#include "kivo/encode/kivo1_coefficient_writer.h"
#include "kivo/encode/kivo1_enc_kernels.h"

namespace {

// The per-bundle arrays below follow one order: block types, sub-kinds, colours, patterns, x
// offsets, y offsets, intra DC, inter DC, runs.
constexpr uint32_t kBundles = kKivo1BundleCount;
constexpr uint32_t kChunkClose = 512;  // a chunk closes at the end of the row in which it reached this
// Bits of one 8x8 block at its dearest: a block type and a sub-kind (7 bits each at most), then the
// dearest kind, an inter block (two offsets of 8 bits, a DC value of 13 bits at most with its share of
// a group width, at most 2030 coefficient bits and the 4-bit quantiser). A raw block takes 896.
constexpr uint64_t kBlockBits = 2112;
// Coefficient bits of one block with its quantiser, at most.
constexpr uint64_t kCoefficientBits = 2048;
// One chunk's count, flags and the like, at most (the widest count is 18 bits), per bundle and row.
constexpr uint64_t kChunkOverheadBits = 26;
// The 23 table headers at their longest, the revision bit, the final padding and the word a decoder's
// look at the last code may load.
constexpr uint64_t kHeaderBits = 23 * 60 + 1 + 64;

// Bits needed to hold v: 0 for 0, 9 for 511, 10 for 512.
uint32_t BitLength(uint32_t v) { return uint32_t(std::bit_width(v)); }

// Value capacities of the nine bundles for a plane of `blocks` blocks.
void Capacities(uint64_t blocks, uint64_t out[kBundles]) {
  // The worst cases are 64 colours for a raw block, 8 pattern rows for a pattern block and one
  // sub-kind per 2x2 unit of blocks. Nothing is added to the runs bundle, hence its zero.
  const uint64_t c[kBundles] = {blocks, blocks / 4 + 1, 64 * blocks, 8 * blocks, blocks, blocks, blocks, blocks, 0};
  std::copy(c, c + kBundles, out);
}

// Rounds up to a multiple of 8, so 12 becomes 16 and 16 stays.
uint64_t Align8(uint64_t v) { return (v + 7) & ~uint64_t{7}; }

// Where the writer keeps its chunks inside the scratch: per bundle its values, its cumulative value
// count at the end of every row and its chunk ends; the cumulative coefficient bits at the end of every
// row; the coefficient bits themselves.
struct ScratchLayout {
  uint64_t values[kBundles];
  uint64_t rowEnds, chunkEnds, rowBits, blockBits, blockBitBytes, total;
};

// Offsets are relative to the start of the scratch, so the scratch itself must be aligned for the
// uint64_t row totals. A 16x16 plane has 4 blocks in 2 rows: the values take bytes 0 to 623,
// rowEnds starts at 624, chunkEnds at 696, rowBits at 808 and blockBits at 824, for a total of
// 1856.
ScratchLayout Layout(uint32_t width, uint32_t height) {
  ScratchLayout l{};
  const uint64_t blocks = uint64_t{width / 8} * (height / 8), rows = height / 8;
  uint64_t capacity[kBundles];
  Capacities(blocks, capacity);
  uint64_t at = 0;
  for (uint32_t b = 0; b < kBundles; ++b) {
    l.values[b] = at;
    at = Align8(at + capacity[b] * 2);
  }
  l.rowEnds = at;
  at = Align8(at + kBundles * rows * 4);
  l.chunkEnds = at;
  // One entry more than there are rows, because a bundle closes at most one chunk per row and then
  // one last chunk after the final row.
  at = Align8(at + kBundles * (rows + 1) * 4);
  l.rowBits = at;
  at += rows * 8;
  l.blockBits = at;
  l.blockBitBytes = blocks * kCoefficientBits / 8 + 8;
  l.total = at + l.blockBitBytes;
  return l;
}

void Put(Kivo1EncBitWriter* w, uint32_t value, uint32_t n) { Kivo2EncPutBits(w, value, n); }
void PutCode(Kivo1EncBitWriter* w, const Kivo1EncCodes& codes, uint32_t symbol) {
  // Records how far a decoder may read if it loads the table's longest code at this position, even
  // when the symbol itself is shorter. The plane writer pads its stream up to this mark. It has to
  // be taken before the symbol is written, while the bit count is still the code's start.
  if (codes.decoderLoad) *codes.decoderLoad = std::max<uint64_t>(*codes.decoderLoad, Kivo2EncBitCount(w) + codes.longest);
  Kivo1EncPutSymbol(w, codes.lengths, codes.patterns, symbol);
}

// The repeat rule, handing each symbol to emit.
template <class Emit>
void Repeats(uint32_t value, uint32_t n, Emit emit) {
  // Symbols 15, 14, 13 and 12 stand for 32, 12, 8 and 4 repeats. The comparisons are strict, so a
  // run ends in one to four plain values: 45 gives 15, 14 and one value, while 20 gives 14, 12 and
  // four values. The counting and the writing of symbols both come through here, which keeps their
  // splitting the same.
  while (n > 0) {
    if (n > 32) {
      emit(15u);
      n -= 32;
    } else if (n > 12) {
      emit(14u);
      n -= 12;
    } else if (n > 8) {
      emit(13u);
      n -= 8;
    } else if (n > 4) {
      emit(12u);
      n -= 4;
    } else {
      for (; n > 0; --n) emit(value);
    }
  }
}

void CopyBlock(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int size) {
  for (int r = 0; r < size; ++r) std::memcpy(dst + ptrdiff_t{dstPitch} * r, src + ptrdiff_t{srcPitch} * r, size);
}

void FillBlock(uint8_t* dst, int32_t pitch, uint8_t value, int size) {
  for (int r = 0; r < size; ++r) std::memset(dst + ptrdiff_t{pitch} * r, value, size);
}

// Each pixel of an 8x8 block (pitch 8) as a 2x2 group.
void StoreUpscaled(uint8_t* dst, int32_t pitch, const uint8_t* block) {
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) dst[ptrdiff_t{pitch} * r + c] = block[8 * (r / 2) + c / 2];
}

// Source minus reference per pixel, modulo 256, as signed bytes.
void Residual(int8_t out[64], const uint8_t* src, int32_t srcPitch, const uint8_t* ref, int32_t refPitch) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) out[8 * r + c] = int8_t(uint8_t(src[srcPitch * r + c] - ref[refPitch * r + c]));
}

void LoadBlock(uint8_t out[64], const uint8_t* src, int32_t pitch) {
  for (int r = 0; r < 8; ++r) std::memcpy(out + 8 * r, src + ptrdiff_t{pitch} * r, 8);
}

// One bundle being filled in the first pass and written in the second.
struct Bundle {
  uint16_t* values;
  uint64_t capacity;
  uint32_t count;
  uint32_t* rowEnds;
  uint32_t* chunkEnds;
  uint32_t chunks;
  uint32_t countWidth;
  uint64_t bits;  // bits of the chunks written, end markers aside
  bool overflow;

  void Add(uint32_t v) {
    // A full bundle drops the value and sets a flag that stays set, so the first pass can run on
    // and the plane is refused once, after it.
    if (count < capacity)
      values[count++] = uint16_t(v);
    else
      overflow = true;
  }
  // Index of the first value not yet in a closed chunk.
  uint32_t OpenStart() const { return chunks ? chunkEnds[chunks - 1] : 0; }
};

// Symbol counts of the first pass, for the code tables.
struct Histograms {
  // High colour nibbles are counted per preceding high nibble, which gives sixteen tables; the
  // other streams have one table each.
  uint32_t types[16], subKinds[16], colourHigh[16][16], colourLow[16], pattern[16], x[16], y[16], run[16];
};

// The repeat statistics of a block-type or sub-kind stream.
struct RepeatCounter {
  uint32_t previous = 0, pending = 0;
  void Add(uint32_t v, uint32_t counts[16]) {
    if (v == previous) {
      pending++;
      return;
    }
    Flush(counts);
    counts[v]++;
    previous = v;
  }
  void Flush(uint32_t counts[16]) {
    Kivo1EncCountRepeats(previous, pending, counts);
    pending = 0;
  }
};

}  // namespace

uint64_t Kivo1EncPlaneBound(uint32_t width, uint32_t height) {
  // An 8x8 plane has one block and one row: 2112 bits for the block, 2 * 9 * 26 = 468 for the
  // chunks and 1445 for the header make 4025 bits, which is 126 words or 504 bytes.
  const uint64_t blocks = uint64_t{width / 8} * (height / 8), rows = height / 8;
  const uint64_t bits = blocks * kBlockBits + (rows + 1) * kBundles * kChunkOverheadBits + kHeaderBits;
  return (bits + 31) / 32 * 4;
}

uint64_t Kivo1EncPlaneScratchBytes(uint32_t width, uint32_t height) { return Layout(width, height).total; }

void Kivo1EncCountWidths(uint32_t width, uint32_t widths[9]) {
  const uint32_t b = width / 8;
  // The most values one row of blocks can add to each bundle. A sub-kind covers 16 pixels of
  // width, hence width / 16.
  const uint32_t perRow[kBundles] = {b, width / 16, 64 * b, width, b, b, b, b, 48 * b};
  // An open chunk holds at most 511 values before a row, since 512 would have closed it, and then
  // takes that whole row. At width 320 the type count needs room for 40 + 511 = 551, or 10 bits,
  // and the colour count for 2560 + 511 = 3071, or 12 bits. No width falls below 9 bits, so the
  // constant 187 used for kvok counts fits too.
  for (uint32_t i = 0; i < kBundles; ++i) widths[i] = BitLength(perRow[i] + 511);
}

void Kivo1EncWriteRepeats(Kivo1EncBitWriter* w, uint32_t value, uint32_t n, const Kivo1EncCodes& codes) {
  Repeats(value, n, [&](uint32_t s) { PutCode(w, codes, s); });
}

void Kivo1EncCountRepeats(uint32_t value, uint32_t n, uint32_t counts[16]) {
  Repeats(value, n, [&](uint32_t s) { counts[s]++; });
}

void Kivo1EncWriteTypeChunk(Kivo1EncBitWriter* w, const uint16_t* values, uint32_t n, uint32_t countWidth, bool kvok,
                            const Kivo1EncCodes& codes) {
  // With kvok the count is XORed with 187, so a count of 0 reads as 187, the end marker the second
  // pass writes for these bundles.
  Put(w, kvok ? n ^ 187 : n, countWidth);
  // Each chunk starts as if a 0 came before it, so leading zeros are written as repeats. The
  // values 0 0 0 2 2 2 give three zeros, a 2, then two repeats of 2.
  uint32_t last = 0, pending = 0;
  bool literal = false;
  for (uint32_t i = 0; i < n; ++i) {
    if (values[i] == last) {
      pending++;
      continue;
    }
    // The literal flag waits for the first non-zero value, because until then the chunk may still
    // turn out to be all zeros. It must come before the held-back zeros.
    if (!literal) Put(w, 0, 1);
    literal = true;
    Kivo1EncWriteRepeats(w, last, pending, codes);
    pending = 0;
    PutCode(w, codes, values[i]);
    last = values[i];
  }
  if (!literal)
    Put(w, 1, 5);  // every value 0: one value for all, 0 in four bits
  else
    Kivo1EncWriteRepeats(w, last, pending, codes);
}

// Needs at least one value, since the first is read even in the single form. The previous high
// nibble belongs to the caller and carries over from chunk to chunk, matching how the first pass
// picked the histogram.
void Kivo1EncWriteColourChunk(Kivo1EncBitWriter* w, const uint16_t* values, uint32_t n, uint32_t countWidth,
                              const Kivo1EncCodes highCodes[16], const Kivo1EncCodes& lowCodes, uint32_t* previousHigh) {
  Put(w, n, countWidth);
  const bool single = std::all_of(values, values + n, [&](uint16_t v) { return v == values[0]; });
  // A chunk of one repeated colour sets this bit and writes the colour once; the count still tells
  // how many values it stands for.
  Put(w, single, 1);
  for (uint32_t i = 0; i < (single ? 1 : n); ++i) {
    const uint32_t high = values[i] >> 4;
    // The high nibble goes first, coded with the table chosen by the high nibble before it. Colour
    // 0x5A after 0x31 uses table 3 for the 5, then the shared low table for the 10.
    PutCode(w, highCodes[*previousHigh], high);
    PutCode(w, lowCodes, values[i] & 15);
    *previousHigh = high;
  }
}

void Kivo1EncWritePatternChunk(Kivo1EncBitWriter* w, const uint16_t* values, uint32_t n, uint32_t countWidth,
                               const Kivo1EncCodes& codes) {
  Put(w, n, countWidth);
  for (uint32_t i = 0; i < n; ++i) {
    // Low nibble first, both from the same table: a row of 0x2C writes 12, then 2.
    PutCode(w, codes, values[i] & 15);
    PutCode(w, codes, values[i] >> 4);
  }
}

void Kivo1EncWriteMotionChunk(Kivo1EncBitWriter* w, const uint16_t* values, uint32_t n, uint32_t countWidth,
                              const Kivo1EncCodes& codes) {
  Put(w, n, countWidth);
  // Offsets are stored with 16 added, so this tests for a chunk of zero offsets. It is written as
  // the one-value flag with magnitude 0 in the other four bits.
  if (std::all_of(values, values + n, [](uint16_t v) { return v == 16; })) {
    Put(w, 1, 5);
    return;
  }
  Put(w, 0, 1);
  for (uint32_t i = 0; i < n; ++i) {
    const int v = int(values[i]) - 16;
    PutCode(w, codes, uint32_t(std::abs(v)));
    // A sign bit follows a non-zero magnitude, 1 for negative. A stored 13 is -3: the code for 3,
    // then a 1. Zero has no sign bit.
    if (v) Put(w, v < 0, 1);
  }
}

// Writes the first value in full, then differences in groups of up to eight that share a width.
// Intra 100, 103, 98 gives 100 in 11 bits, the width 3 in 4 bits, then 3 with sign 0 and 5 with
// sign 1, 23 bits after the count.
void Kivo1EncWriteDcChunk(Kivo1EncBitWriter* w, const uint16_t* values, uint32_t n, uint32_t countWidth, bool inter) {
  Put(w, n, countWidth);
  if (!n) return;
  // Inter values are stored with 1024 added to keep them unsigned; the bias comes off here.
  auto value = [&](uint32_t i) { return inter ? int32_t(values[i]) - 1024 : int32_t(values[i]); };
  int32_t running = value(0);
  if (inter) {
    // Ten bits suffice because the first pass clamps inter DC to -1023..1023; intra DC is clamped
    // to 0..2047 for the 11 bits below.
    Put(w, uint32_t(std::abs(running)), 10);
    if (running) Put(w, running < 0, 1);
  } else {
    Put(w, uint32_t(running), 11);
  }
  for (uint32_t start = 1; start < n; start += 8) {
    const uint32_t end = std::min(n, start + 8);
    uint32_t width = 0;
    // A look ahead for the group's widest difference, leaving the running value alone for the
    // writing loop. Differences reach at most 2047, so the width is at most 11 and fits its 4
    // bits.
    for (uint32_t i = start, before = uint32_t(running); i < end; before = uint32_t(value(i)), ++i)
      width = std::max(width, BitLength(uint32_t(std::abs(value(i) - int32_t(before)))));
    Put(w, width, 4);
    for (uint32_t i = start; i < end; ++i) {
      const int32_t d = value(i) - running;
      running = value(i);
      // Width 0 means the whole group repeats the running value, and nothing follows the width.
      if (!width) continue;
      Put(w, uint32_t(std::abs(d)), width);
      if (d) Put(w, d < 0, 1);
    }
  }
}

void Kivo1EncWriteRunChunk(Kivo1EncBitWriter* w, uint32_t countWidth) { Put(w, 0, countWidth); }

// Turns a block into two colours and eight row masks, and writes the rebuilt block. Both output
// pointers are moved on, by 2 and by 8, so the caller must have that room.
void Kivo1EncPatternBlock(uint8_t* recon, int32_t stride, uint16_t** colours, uint16_t** patterns, const uint8_t* source,
                          int32_t sourcePitch, uint32_t parameter) {
  // The low colour is the parameter's bottom byte and the high colour the next: 0xC828 is 40 and
  // 200.
  const int low = int(parameter & 255), high = int(parameter >> 8 & 255);
  uint8_t highMask[8];
  int lows = 0;
  for (int r = 0; r < 8; ++r) {
    highMask[r] = 0;
    for (int c = 0; c < 8; ++c) {
      const int p = source[ptrdiff_t{sourcePitch} * r + c];
      // A tie goes to the high colour: with 40 and 200, a pixel of 120 is 80 from both and becomes
      // 200.
      const bool isLow = std::abs(p - low) < std::abs(p - high);
      lows += isLow;
      if (!isLow) highMask[r] |= uint8_t(1 << c);
      recon[ptrdiff_t{stride} * r + c] = uint8_t(isLow ? low : high);
    }
  }
  // The colour with more pixels goes first, the low one on a 32 to 32 split. A set mask bit picks
  // the second colour, with bit 0 the leftmost pixel, so the masks are inverted when the high
  // colour leads. At most 32 of the 64 bits are then set.
  const bool lowFirst = lows >= 32;
  *(*colours)++ = uint16_t(lowFirst ? low : high);
  *(*colours)++ = uint16_t(lowFirst ? high : low);
  for (int r = 0; r < 8; ++r) *(*patterns)++ = uint16_t(lowFirst ? highMask[r] : uint8_t(~highMask[r]));
}

// Codes one plane and builds its reconstruction. Code tables precede the data they describe, so a
// first pass gathers values and symbol counts and a second writes the stream. Returns the stream's
// bytes, or 0 on failure; recon may be partly written by then, but the model is untouched.
uint32_t Kivo1EncPlane(uint8_t* recon, uint8_t* stream, uint64_t capacity, uint8_t* scratch, uint64_t scratchBytes,
                       const Kivo1EncBlockRecord* records, const uint8_t* source, const uint8_t* reference,
                       uint32_t width, uint32_t height, Kivo1EncCostModel* model, uint32_t planeFlags) {
  const bool kvok = planeFlags & kKivo1EncPlaneKvok;
  const int32_t pitch = int32_t(width);
  Kivo1EncBitWriter w;
  Kivo2EncBitWriterInit(&w, stream, capacity);

  // A solid plane is a set bit and the colour of the first pixel, which stands for the whole
  // plane. It needs no scratch and so is handled before the scratch is checked.
  if (planeFlags & kKivo1EncPlaneSolid) {
    Put(&w, 1, 1);
    Put(&w, source[0], 8);
    std::memset(recon, source[0], size_t{width} * height);
    const size_t bytes = Kivo2EncFlush(&w);
    return Kivo2EncBitWriterOverflow(&w) ? 0 : uint32_t(bytes);
  }

  const ScratchLayout layout = Layout(width, height);
  // The plane must be non-empty and made of whole 8x8 blocks, as the block counts and pixel
  // offsets below rely on.
  if (!scratch || scratchBytes < layout.total || width % 8 || height % 8 || !width || !height) return 0;
  const uint32_t bw = width / 8, bh = height / 8;
  uint64_t capacities[kBundles];
  Capacities(uint64_t{bw} * bh, capacities);
  uint32_t countWidths[kBundles];
  Kivo1EncCountWidths(width, countWidths);
  Bundle bundles[kBundles];
  for (uint32_t b = 0; b < kBundles; ++b) {
    bundles[b] = Bundle{};
    bundles[b].values = reinterpret_cast<uint16_t*>(scratch + layout.values[b]);
    bundles[b].capacity = capacities[b];
    bundles[b].rowEnds = reinterpret_cast<uint32_t*>(scratch + layout.rowEnds) + b * bh;
    bundles[b].chunkEnds = reinterpret_cast<uint32_t*>(scratch + layout.chunkEnds) + b * (bh + 1);
    bundles[b].countWidth = countWidths[b];
  }
  auto* rowBits = reinterpret_cast<uint64_t*>(scratch + layout.rowBits);
  Kivo1EncBitWriter blockBits;
  Kivo2EncBitWriterInit(&blockBits, scratch + layout.blockBits, layout.blockBitBytes);

  Histograms h{};
  RepeatCounter typeCounter, subCounter;
  // The context for the high nibble counts. It starts at 0 and runs through the colours in bundle
  // order, as contextHigh does in the second pass; the two must stay in step or symbols would be
  // counted in one table and written with another.
  uint32_t previousHigh = 0;
  Bundle& types = bundles[kKivo1BlockTypes];
  Bundle& subKinds = bundles[kKivo1SubBlockTypes];
  auto addType = [&](uint32_t v) {
    types.Add(v);
    typeCounter.Add(v, h.types);
  };
  auto addColour = [&](uint32_t c) {
    bundles[kKivo1Colours].Add(c);
    h.colourHigh[previousHigh][c >> 4]++;
    h.colourLow[c & 15]++;
    previousHigh = c >> 4;
  };
  auto addOffsets = [&](int x, int y) {
    bundles[kKivo1XOffsets].Add(uint32_t(x + 16) & 31);
    bundles[kKivo1YOffsets].Add(uint32_t(y + 16) & 31);
    // The magnitudes index 16 counters, which the range check of 15 on the vector makes safe to
    // use.
    h.x[std::abs(x)]++;
    h.y[std::abs(y)]++;
  };
  auto addPatternBlock = [&](uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, uint32_t param) {
    // The block goes to local arrays first, so that its values enter the bundles through Add, with
    // its capacity check, and are counted.
    uint16_t colours[2], rows[8];
    uint16_t *c = colours, *p = rows;
    Kivo1EncPatternBlock(dst, dstPitch, &c, &p, src, srcPitch, param);
    addColour(colours[0]);
    addColour(colours[1]);
    for (uint16_t v : rows) {
      bundles[kKivo1Patterns].Add(v);
      h.pattern[v & 15]++;
      h.pattern[v >> 4]++;
    }
  };
  // Coefficients of a transform-coded block to the block bits, then its quantiser.
  auto putCoefficients = [&](const int16_t coefs[64], uint32_t level) {
    Kivo1WriteDctCoefficients(&blockBits, coefs);
    Put(&blockBits, level, 4);
  };
  const Kivo1EncKernelTable& kernels = Kivo1EncKernels();

  // First pass: the blocks' values into the bundles, the reconstruction, the symbol counts.
  for (uint32_t by = 0; by < bh; ++by) {
    for (uint32_t bx = 0; bx < bw; ++bx) {
      const Kivo1EncBlockRecord& rec = records[size_t{by} * bw + bx];
      const size_t at = size_t{by} * 8 * width + size_t{bx} * 8;
      const uint8_t* src = source + at;
      uint8_t* dst = recon + at;
      const uint8_t* ref = reference ? reference + at : nullptr;
      const uint32_t kind = uint32_t(rec.chosenKind), param = uint32_t(rec.chosenParam);
      const bool needsReference = kind == kKivo1EncSkip || kind == kKivo1EncMotion || kind == kKivo1EncInter;
      // Without a reference, a plane holding a block of these kinds cannot be coded.
      if (needsReference && !ref) return 0;
      const uint8_t* moved = nullptr;
      if (kind == kKivo1EncMotion || kind == kKivo1EncInter) {
        const int64_t x = int64_t{bx} * 8 + rec.mvx, y = int64_t{by} * 8 + rec.mvy;
        // The moved block must lie wholly inside the reference, and the magnitudes must fit a
        // 16-symbol table. A vector of -1 across in the leftmost column gives x = -1 and ends the
        // call with 0.
        if (std::abs(rec.mvx) > 15 || std::abs(rec.mvy) > 15 || x < 0 || y < 0 || x + 8 > width || y + 8 > height)
          return 0;
        moved = reference + size_t(y) * width + size_t(x);
      }
      switch (kind) {
        case kKivo1EncSkip:
          addType(kind);
          CopyBlock(dst, pitch, ref, pitch, 8);
          break;
        case kKivo1EncMotion:
          addType(kind);
          addOffsets(rec.mvx, rec.mvy);
          CopyBlock(dst, pitch, moved, pitch, 8);
          break;
        case kKivo1EncFill:
          addType(kind);
          addColour(param & 255);
          FillBlock(dst, pitch, uint8_t(param), 8);
          break;
        case kKivo1EncPattern:
          addType(kind);
          addPatternBlock(dst, pitch, src, pitch, param);
          break;
        case kKivo1EncRaw:
          addType(kind);
          for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) addColour(src[ptrdiff_t{pitch} * r + c]);
          CopyBlock(dst, pitch, src, pitch, 8);
          break;
        case kKivo1EncIntra: {
          uint8_t block[64];
          int32_t transformed[64];
          int16_t coefs[64];
          LoadBlock(block, src, pitch);
          Kivo1FdctIntra(transformed, block);
          Kivo1QuantizeIntra(coefs, transformed, param & 15);
          // The DC field has 11 unsigned bits. The clamp comes before both the bundle and the
          // inverse transform, so the reconstruction is built from the value that is written.
          coefs[0] = int16_t(std::clamp<int32_t>(coefs[0], 0, 2047));
          addType(kind);
          bundles[kKivo1IntraDc].Add(uint32_t(coefs[0]));
          putCoefficients(coefs, param & 15);
          Kivo1IdctPutIntra(dst, pitch, coefs, param & 15);
          break;
        }
        case kKivo1EncInter: {
          int8_t residual[64];
          int32_t transformed[64];
          int16_t coefs[64];
          Residual(residual, src, pitch, moved, pitch);
          Kivo1FdctInter(transformed, residual);
          Kivo1QuantizeInter(coefs, transformed, param & 15);
          // The magnitude has 10 bits and a separate sign, hence this range; the reconstruction
          // again uses the clamped value.
          coefs[0] = int16_t(std::clamp<int32_t>(coefs[0], -1023, 1023));
          addType(kind);
          addOffsets(rec.mvx, rec.mvy);
          bundles[kKivo1InterDc].Add(uint32_t(coefs[0] + 1024));
          putCoefficients(coefs, param & 15);
          Kivo1IdctAddInter(dst, pitch, coefs, param & 15, moved, pitch);
          break;
        }
        case kKivo1EncScaled: {
          // A unit's carrying blocks: the top-left (with the sub-kind) and the bottom-left; the blocks to
          // their right are passed over.
          if (bx % 2 || bx + 1 >= bw || (by % 2 == 0 && by + 1 >= bh)) return 0;
          // Both carrying blocks add their type, but the pixels and the sub-kind are handled in
          // the even row alone, for the full 16x16 area.
          addType(kind);
          if (by % 2 == 0) {
            // The sub-kind is taken from the chosen kind of the block to the right, whose own
            // record is not coded separately; the parameter comes from the top-left record.
            const uint32_t subKind = uint32_t(records[size_t{by} * bw + bx + 1].chosenKind);
            subKinds.Add(subKind);
            subCounter.Add(subKind, h.subKinds);
            uint8_t half[64], picture[64];
            kernels.downscale(half, src, pitch);
            switch (subKind) {
              case kKivo1EncFill:
                addColour(param & 255);
                FillBlock(dst, pitch, uint8_t(param), 16);
                break;
              case kKivo1EncPattern:
                addPatternBlock(picture, 8, half, 8, param);
                StoreUpscaled(dst, pitch, picture);
                break;
              case kKivo1EncRaw:
                for (uint8_t v : half) addColour(v);
                StoreUpscaled(dst, pitch, half);
                break;
              case kKivo1EncIntra: {
                int32_t transformed[64];
                int16_t coefs[64];
                Kivo1FdctIntra(transformed, half);
                Kivo1QuantizeIntra(coefs, transformed, param & 15);
                coefs[0] = int16_t(std::clamp<int32_t>(coefs[0], 0, 2047));
                bundles[kKivo1IntraDc].Add(uint32_t(coefs[0]));
                putCoefficients(coefs, param & 15);
                Kivo1IdctPutIntraDoubled(dst, pitch, coefs, param & 15);
                break;
              }
              default:
                return 0;
            }
          }
          // Together with the loop's own step this passes over the right-hand block.
          ++bx;
          break;
        }
        default:
          return 0;
      }
    }
    // Held runs are counted at the end of the row, before the chunk bookkeeping, so none is left
    // out after the last row.
    typeCounter.Flush(h.types);
    subCounter.Flush(h.subKinds);
    for (Bundle& b : bundles) {
      b.rowEnds[by] = b.count;
      // Chunks end on row boundaries only, so the values of a row never straddle two chunks. At
      // width 320 with 40 types a row, 12 rows hold 480 and the chunk closes after the 13th, at
      // 520.
      if (b.count - b.OpenStart() >= kChunkClose) b.chunkEnds[b.chunks++] = b.count;
    }
    rowBits[by] = Kivo2EncBitCount(&blockBits);
  }
  for (Bundle& b : bundles) {
    if (b.overflow) return 0;
    // Closes what is left. This chunk may be empty, for a bundle without values or one that closed
    // exactly at the last row, and the second pass takes an empty chunk as the end.
    b.chunkEnds[b.chunks++] = b.count;
  }
  // The flush has to come before the bit reader starts on this buffer, or the last unfinished bits
  // would be missing from it.
  Kivo2EncFlush(&blockBits);
  if (Kivo2EncBitWriterOverflow(&blockBits)) return 0;

  // Header: the revision's coded-plane bit, then the code tables.
  if (kvok) Put(&w, 0, 1);
  Kivo1EncCodes typeCodes, subCodes, highCodes[16], lowCodes, patternCodes, xCodes, yCodes, runCodes;
  uint64_t decoderLoad = 0;
  // Writes a table to the stream and keeps its codes for the second pass, so the order of the
  // calls below is the order of the tables in the stream. The codes share one load mark, which
  // ends up as the furthest reach of any symbol.
  auto table = [&](const uint32_t* counts, Kivo1EncCodes* codes) {
    Kivo1EncWriteCodeTable(&w, counts, codes->lengths, codes->patterns);
    codes->longest = *std::max_element(codes->lengths, codes->lengths + 16);
    codes->decoderLoad = &decoderLoad;
  };
  table(h.types, &typeCodes);
  table(h.subKinds, &subCodes);
  for (uint32_t c = 0; c < 16; ++c) table(h.colourHigh[c], &highCodes[c]);
  table(h.colourLow, &lowCodes);
  table(h.pattern, &patternCodes);
  table(h.x, &xCodes);
  table(h.y, &yCodes);
  table(h.run, &runCodes);

  // Second pass: in front of every row the chunks that become due, then the row's coefficient bits.
  uint32_t written[kBundles] = {}, nextChunk[kBundles] = {};
  bool finished[kBundles] = {};
  uint32_t contextHigh = 0;
  Kivo1BitReader bitsIn;
  Kivo1BrStart(&bitsIn, scratch + layout.blockBits, layout.blockBitBytes, 0);
  for (uint32_t by = 0; by < bh; ++by) {
    for (uint32_t b = 0; b < kBundles; ++b) {
      Bundle& bundle = bundles[b];
      // Values consumed by the rows before this one. When that equals what has been written, the
      // decoder has run dry and the next chunk is due, even if this row takes nothing from it. In
      // the first row both are 0, so each bundle gets a chunk or an end marker.
      const uint32_t used = by ? bundle.rowEnds[by - 1] : 0;
      if (finished[b] || used != written[b]) continue;
      const uint32_t width_ = bundle.countWidth;
      // No values remain, so an end marker is written once and the bundle is left alone from then
      // on. A bundle used up exactly by the last row gets no marker.
      if (nextChunk[b] >= bundle.chunks || bundle.chunkEnds[nextChunk[b]] == written[b]) {
        const bool typeBundle = b == kKivo1BlockTypes || b == kKivo1SubBlockTypes;
        Put(&w, kvok && typeBundle ? 187 : 0, width_);
        finished[b] = true;
        continue;
      }
      const uint32_t end = bundle.chunkEnds[nextChunk[b]++];
      const uint16_t* v = bundle.values + written[b];
      const uint32_t n = end - written[b];
      const size_t before = Kivo2EncBitCount(&w);
      switch (b) {
        case kKivo1BlockTypes:
          Kivo1EncWriteTypeChunk(&w, v, n, width_, kvok, typeCodes);
          break;
        case kKivo1SubBlockTypes:
          Kivo1EncWriteTypeChunk(&w, v, n, width_, kvok, subCodes);
          break;
        case kKivo1Colours:
          // The context lives outside the row loop because it must survive from one colour chunk
          // to the next.
          Kivo1EncWriteColourChunk(&w, v, n, width_, highCodes, lowCodes, &contextHigh);
          break;
        case kKivo1Patterns:
          Kivo1EncWritePatternChunk(&w, v, n, width_, patternCodes);
          break;
        case kKivo1XOffsets:
          Kivo1EncWriteMotionChunk(&w, v, n, width_, xCodes);
          break;
        case kKivo1YOffsets:
          Kivo1EncWriteMotionChunk(&w, v, n, width_, yCodes);
          break;
        case kKivo1IntraDc:
        case kKivo1InterDc:
          Kivo1EncWriteDcChunk(&w, v, n, width_, b == kKivo1InterDc);
          break;
        default:
          Kivo1EncWriteRunChunk(&w, width_);
          break;
      }
      // Counts the chunk with its header; end markers take the continue above and stay out.
      bundle.bits += Kivo2EncBitCount(&w) - before;
      written[b] = end;
    }
    const uint64_t from = by ? rowBits[by - 1] : 0;
    // rowBits is cumulative, so the difference is this row's share. The reader moves on with each
    // copy, so rows must be taken in order.
    Kivo1EncCopyBits(&w, &bitsIn, uint32_t(rowBits[by] - from));
    if (Kivo2EncBitWriterOverflow(&w)) return 0;
  }
  // Zero words up to the last one a decoder loads.
  const uint64_t loadedWords = (std::max<uint64_t>(decoderLoad, Kivo2EncBitCount(&w)) + 31) / 32;
  size_t bytes = Kivo2EncFlush(&w);
  for (; bytes < loadedWords * 4; bytes += 4) Put(&w, 0, 32);
  if (Kivo2EncBitWriterOverflow(&w)) return 0;

  // What the bundles took, for the next frame's estimates; a quiet plane leaves the figures alone.
  if (model) {
    auto store = [model](uint32_t estimate, uint64_t bits, uint32_t items, uint32_t itemsCounted, uint32_t threshold) {
      // Ten items or fewer leave the earlier estimate in place. The bit total is capped to fit the
      // model's 32-bit field.
      if (itemsCounted <= threshold) return;
      model->bits[estimate][0] = int32_t(std::min<uint64_t>(bits, INT32_MAX));
      model->items[estimate][0] = int32_t(items);
    };
    auto& B = bundles;
    store(kKivo1EstType, B[kKivo1BlockTypes].bits, B[kKivo1BlockTypes].count + 1, B[kKivo1BlockTypes].count, 10);
    store(kKivo1EstSubKind, B[kKivo1SubBlockTypes].bits, B[kKivo1SubBlockTypes].count + 1,
          B[kKivo1SubBlockTypes].count, 10);
    // Patterns are counted in rows, eight to a block, so more than 87 means at least 11 blocks,
    // the same bar as more than 10 elsewhere. 88 rows store 12 items.
    store(kKivo1EstPattern, B[kKivo1Patterns].bits, B[kKivo1Patterns].count / 8 + 1, B[kKivo1Patterns].count, 87);
    // One vector adds one value to both offset bundles, so their bits are summed and the x count
    // alone gives the vectors.
    store(kKivo1EstMotion, B[kKivo1XOffsets].bits + B[kKivo1YOffsets].bits, B[kKivo1XOffsets].count + 1,
          B[kKivo1XOffsets].count, 10);
    store(kKivo1EstIntraDc, B[kKivo1IntraDc].bits, B[kKivo1IntraDc].count + 1, B[kKivo1IntraDc].count, 10);
    store(kKivo1EstInterDc, B[kKivo1InterDc].bits, B[kKivo1InterDc].count + 1, B[kKivo1InterDc].count, 10);
    store(kKivo1EstRun, B[kKivo1Runs].bits, B[kKivo1Runs].count + 1, B[kKivo1Runs].count, 10);
    if (B[kKivo1Colours].count > 10) {
      model->colourCarry = int64_t(B[kKivo1Colours].bits);
      model->colourItems = int32_t(B[kKivo1Colours].count + 1);
    }
  }
  return uint32_t(bytes);
}
