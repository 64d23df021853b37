/*
 * Decodes a frame by locating each plane's stream in the video data and turning it into rows of
 * 8x8 blocks. A frame call works out where the alpha, luma and chroma streams begin and hands each
 * plane to a plane decoder, built once to store pixels and once to walk the stream without
 * storing. That decoder reads its trees, then for each block row refills the bundles and lets each
 * block type choose what is read and drawn. Refills and blocks draw on one bit reader, so a read
 * added, dropped or moved shifts everything after it, and both builds must consume the same bits.
 */
#include "kivo/decode/kivo1_decoder.h"

#include <algorithm>
#include <cstring>

#include "kivo/decode/kivo1_coefficients.h"
#include "kivo/decode/kivo1_transform.h"
#include "kivo/runtime/kivo_revision.h"

#if defined(__SANITIZE_ADDRESS__)
#define KIVO1_POISON_GUARDS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature, which is tested in a nested #if because a
// preprocessor without it could not parse the call.
#define KIVO1_POISON_GUARDS 1
#endif
#endif
#ifdef KIVO1_POISON_GUARDS
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Checked before any size is computed, so the 32-bit roundings of width and height further down
// cannot overflow.
constexpr uint32_t kMaxSide = 16384;
// Every bundle buffer is followed by a guard area that no read may reach (poisoned in ASan builds).
constexpr uint64_t kGuardBytes = 64;

// The next multiple of `to`, which must not be zero: roundUp(17, 16) is 32, while 0 and exact
// multiples stay as they are.
constexpr uint64_t roundUp(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

// Usable bytes of a buffer: the minimum plus 15, rounded up to 16.
uint64_t usableBytes(uint64_t minimum) { return roundUp(minimum + 15, 16); }

// Must add up the same spans that Kivo1InitDecoder lays out, or the last buffers would run past
// the memory. A minimum of 100 bytes gives 128 usable, and with the guard a span of 192.
uint64_t pieceBytes(const Kivo1BundleSizeSet& sizes) {
  uint64_t total = 0;
  for (uint64_t bytes : sizes.bytes) total += roundUp(usableBytes(bytes) + kGuardBytes, 64);
  return total;
}

// ---- Block kinds --------------------------------------------------------------------------------

enum BlockType : uint32_t {
  // These numbers are compared directly with the values taken from the two type bundles, so they
  // are part of the stream format and cannot be reordered.
  kSkip = 0,
  kScaled = 1,
  kMotion = 2,
  kRun = 3,
  // Reference block plus small differences read straight from the bit stream, with no transform.
  kResidue = 4,
  kIntra = 5,
  kFill = 6,
  // Reference block plus an inverse transform, whose DC value comes from a different bundle than
  // that of kIntra.
  kInter = 7,
  kPattern = 8,
  kRaw = 9,
};

// The 16 orders in which a run block visits its 64 positions (row x 8 + column).
constexpr uint8_t kRunScans[16][64] = {
    {0,  8,  16, 24, 32, 40, 48, 56, 57, 49, 41, 33, 25, 17, 9,  1,  2,  10, 18, 26, 34, 42,
     50, 58, 59, 51, 43, 35, 27, 19, 11, 3,  4,  12, 20, 28, 36, 44, 52, 60, 61, 53, 45, 37,
     29, 21, 13, 5,  6,  14, 22, 30, 38, 46, 54, 62, 63, 55, 47, 39, 31, 23, 15, 7},
    {59, 58, 57, 56, 48, 49, 50, 51, 43, 42, 41, 40, 32, 33, 34, 35, 27, 26, 25, 24, 16, 17,
     18, 19, 11, 10, 9,  8,  0,  1,  2,  3,  4,  5,  6,  7,  15, 14, 13, 12, 20, 21, 22, 23,
     31, 30, 29, 28, 36, 37, 38, 39, 47, 46, 45, 44, 52, 53, 54, 55, 63, 62, 61, 60},
    {25, 17, 18, 26, 27, 19, 11, 3,  2,  10, 9,  1,  0,  8,  16, 24, 32, 40, 48, 56, 57, 49,
     41, 42, 50, 58, 59, 51, 43, 35, 34, 33, 29, 21, 22, 30, 31, 23, 15, 7,  6,  14, 13, 5,
     4,  12, 20, 28, 36, 44, 52, 60, 61, 53, 45, 46, 54, 62, 63, 55, 47, 39, 38, 37},
    {3,  11, 2,  10, 1,  9,  0,  8,  16, 24, 17, 25, 18, 26, 19, 27, 35, 43, 34, 42, 33, 41,
     32, 40, 48, 56, 49, 57, 50, 58, 51, 59, 60, 52, 61, 53, 62, 54, 63, 55, 47, 39, 46, 38,
     45, 37, 44, 36, 28, 20, 29, 21, 30, 22, 31, 23, 15, 7,  14, 6,  13, 5,  12, 4},
    {24, 25, 16, 17, 8,  9,  0,  1,  2,  3,  10, 11, 18, 19, 26, 27, 28, 29, 20, 21, 12, 13,
     4,  5,  6,  7,  14, 15, 22, 23, 30, 31, 39, 38, 47, 46, 55, 54, 63, 62, 61, 60, 53, 52,
     45, 44, 37, 36, 35, 34, 43, 42, 51, 50, 59, 58, 57, 56, 49, 48, 41, 40, 33, 32},
    {0,  1,  2,  3,  8,  9,  10, 11, 16, 17, 18, 19, 24, 25, 26, 27, 32, 33, 34, 35, 40, 41,
     42, 43, 48, 49, 50, 51, 56, 57, 58, 59, 4,  5,  6,  7,  12, 13, 14, 15, 20, 21, 22, 23,
     28, 29, 30, 31, 36, 37, 38, 39, 44, 45, 46, 47, 52, 53, 54, 55, 60, 61, 62, 63},
    {6,  7,  15, 14, 13, 5,  12, 4,  3,  11, 2,  10, 9,  1,  0,  8,  16, 24, 17, 25, 18, 26,
     19, 27, 20, 28, 21, 29, 22, 30, 23, 31, 39, 47, 38, 46, 37, 45, 36, 44, 35, 43, 34, 42,
     33, 41, 32, 40, 49, 48, 56, 57, 58, 50, 59, 51, 60, 52, 61, 53, 54, 55, 63, 62},
    {0,  1,  2,  3,  4,  5,  6,  7,  15, 14, 13, 12, 11, 10, 9,  8,  16, 17, 18, 19, 20, 21,
     22, 23, 31, 30, 29, 28, 27, 26, 25, 24, 32, 33, 34, 35, 36, 37, 38, 39, 47, 46, 45, 44,
     43, 42, 41, 40, 48, 49, 50, 51, 52, 53, 54, 55, 63, 62, 61, 60, 59, 58, 57, 56},
    {0,  8,  9,  1,  2,  3,  11, 10, 18, 19, 27, 26, 25, 17, 16, 24, 32, 40, 41, 33, 34, 35,
     43, 42, 50, 49, 48, 56, 57, 58, 59, 51, 52, 60, 61, 62, 63, 55, 54, 53, 45, 44, 36, 37,
     38, 46, 47, 39, 31, 23, 22, 30, 29, 28, 20, 21, 13, 12, 4,  5,  6,  14, 15, 7},
    {24, 25, 16, 17, 8,  9,  0,  1,  2,  3,  10, 11, 18, 19, 26, 27, 28, 29, 20, 21, 12, 13,
     4,  5,  6,  7,  14, 15, 22, 23, 30, 31, 38, 39, 46, 47, 54, 55, 62, 63, 60, 61, 52, 53,
     44, 45, 36, 37, 34, 35, 42, 43, 50, 51, 58, 59, 56, 57, 48, 49, 40, 41, 32, 33},
    {0,  8,  1,  9,  2,  10, 3,  11, 19, 27, 18, 26, 17, 25, 16, 24, 32, 40, 33, 41, 34, 42,
     35, 43, 51, 59, 50, 58, 49, 57, 48, 56, 60, 52, 61, 53, 62, 54, 63, 55, 47, 39, 46, 38,
     45, 37, 44, 36, 31, 23, 30, 22, 29, 21, 28, 20, 12, 4,  13, 5,  14, 6,  15, 7},
    {0,  8,  16, 24, 25, 26, 27, 19, 11, 3,  2,  1,  9,  17, 18, 10, 4,  12, 20, 28, 29, 30,
     31, 23, 15, 7,  6,  5,  13, 21, 22, 14, 36, 44, 52, 60, 61, 62, 63, 55, 47, 39, 38, 37,
     45, 53, 54, 46, 32, 40, 48, 56, 57, 58, 59, 51, 43, 35, 34, 33, 41, 49, 50, 42},
    {0,  8,  9,  1,  2,  3,  11, 10, 19, 27, 26, 18, 17, 16, 24, 25, 33, 32, 40, 41, 42, 34,
     35, 43, 51, 59, 58, 50, 49, 57, 56, 48, 52, 60, 61, 53, 54, 62, 63, 55, 47, 39, 38, 46,
     45, 44, 36, 37, 29, 28, 20, 21, 22, 30, 31, 23, 14, 15, 7,  6,  5,  13, 12, 4},
    {24, 16, 8,  0,  1,  2,  3,  11, 19, 27, 26, 25, 17, 10, 9,  18, 28, 20, 12, 4,  5,  6,
     7,  15, 23, 31, 30, 29, 21, 14, 13, 22, 60, 52, 44, 36, 37, 38, 39, 47, 55, 63, 62, 61,
     53, 46, 45, 54, 56, 48, 40, 32, 33, 34, 35, 43, 51, 59, 58, 57, 49, 42, 41, 50},
    {0,  8,  9,  1,  2,  10, 18, 17, 16, 24, 25, 26, 27, 19, 11, 3,  7,  6,  14, 15, 23, 22,
     21, 13, 5,  4,  12, 20, 28, 29, 30, 31, 63, 62, 54, 55, 47, 46, 45, 53, 61, 60, 52, 44,
     36, 37, 38, 39, 56, 48, 49, 57, 58, 50, 42, 41, 40, 32, 33, 34, 35, 43, 51, 59},
    {0,  1,  8,  9,  16, 17, 24, 25, 32, 33, 40, 41, 48, 49, 56, 57, 58, 59, 50, 51, 42, 43,
     34, 35, 26, 27, 18, 19, 10, 11, 2,  3,  4,  5,  12, 13, 20, 21, 28, 29, 36, 37, 44, 45,
     52, 53, 60, 61, 62, 63, 54, 55, 46, 47, 38, 39, 30, 31, 22, 23, 14, 15, 6,  7},
};

// ---- Pixel stores -------------------------------------------------------------------------------

// 8 rows of 8 pixels (stride 8) to the destination, or each pixel as a 2x2 square of 16 rows of 16.
void Draw(uint8_t* dst, ptrdiff_t pitch, const uint8_t* px, bool doubled) {
  if (!doubled) {
    for (int r = 0; r < 8; ++r) std::memcpy(dst + r * pitch, px + 8 * r, 8);
    return;
  }
  // Each source row is widened once and written twice: row 3 lands on destination rows 6 and 7,
  // and its pixel 5 on columns 10 and 11.
  for (int r = 0; r < 8; ++r) {
    uint8_t row[16];
    for (int c = 0; c < 8; ++c) row[2 * c] = row[2 * c + 1] = px[8 * r + c];
    std::memcpy(dst + 2 * r * pitch, row, 16);
    std::memcpy(dst + (2 * r + 1) * pitch, row, 16);
  }
}

void Fill(uint8_t* dst, ptrdiff_t pitch, uint8_t colour, int side) {
  for (int r = 0; r < side; ++r) std::memset(dst + r * pitch, colour, size_t(side));
}

// ---- Plane decoder ------------------------------------------------------------------------------

// Per-plane state. Without Store the stream is walked: every bit is read as in a decode, nothing is
// written to the plane.
template <bool Store>
struct Plane {
  Kivo1BitReader r;
  // Indexed by Kivo1BundleKind. Each entry keeps its own read position, which carries over from
  // one block row to the next.
  Kivo1Bundle b[kKivo1BundleCount];
  Kivo1ColourContext colours;
  Kivo1PlaneTarget t;
  bool samePlane;  // destination and reference are one plane (a one-buffer video)
  // kvok also decides whether the plane starts with an extra bit; oldColours picks the colour
  // refill routine.
  bool kvok, oldColours;
  uint8_t runScratch[64];  // keeps its content from block to block within the plane
  // Entry 0 is set from a DC bundle before each coefficient read, which fills in the other 63 and
  // leaves that entry alone.
  alignas(16) int16_t coefs[64];

  // The read position of a bundle for this block's values: from the fifth byte on when it holds none.
  uint8_t* Values(Kivo1BundleKind kind) {
    Kivo1Bundle& bundle = b[kind];
    // Checked where a block starts taking values, not for each value. A raw block that finds one
    // colour left takes it and the 63 bytes behind it, so the buffers need room beyond the
    // refilled data.
    if (bundle.pos >= bundle.end) bundle.pos = bundle.buffer + 4;
    return bundle.pos;
  }

  // Does no check of its own: the block must have called Values(kKivo1Colours) before its first
  // colour.
  uint8_t TakeColour() { return *b[kKivo1Colours].pos++; }

  int16_t TakeDc(Kivo1BundleKind kind) {
    Values(kind);
    int16_t v;
    // Copied bytewise because the position comes from a byte buffer and need not be aligned for a
    // 16-bit load.
    std::memcpy(&v, b[kind].pos, 2);
    b[kind].pos += 2;
    return v;
  }

  // An 8x8 reference block and its pitch. When destination and reference are one plane the block is
  // first copied whole (stride 8), so that it is read before anything of it is written.
  struct Reference {
    // Points into the reference plane or into this object's own `copy`. Pass the struct by
    // reference, since a copied one would still point into the original.
    const uint8_t* px;
    ptrdiff_t pitch;
    uint8_t copy[64];
  };
  void TakeBlock(ptrdiff_t offset, Reference* ref) const {
    ref->px = t.ref + offset;
    ref->pitch = t.refPitch;
    if (!samePlane) return;
    for (int row = 0; row < 8; ++row) std::memcpy(ref->copy + 8 * row, ref->px + row * t.refPitch, 8);
    ref->px = ref->copy;
    ref->pitch = 8;
  }

  // The two offsets, read at one index bounded by the y-offset data; false when the block they point
  // at lies outside the previous plane.
  bool TakeOffsets(uint32_t x, uint32_t y, Reference* ref) {
    Kivo1Bundle &bx = b[kKivo1XOffsets], &by = b[kKivo1YOffsets];
    // The y bundle alone decides for both, so the two positions are moved back together and stay
    // at the same index.
    if (by.pos >= by.end) {
      bx.pos = bx.buffer + 4;
      by.pos = by.buffer + 4;
    }
    // The stored bytes are signed: 0xFF is a move of -1.
    const int32_t dx = int8_t(*bx.pos++), dy = int8_t(*by.pos++);
    const ptrdiff_t offset = (ptrdiff_t(y) + dy) * t.refPitch + ptrdiff_t(x) + dx;
    // This checks the linear address, not the column. With width 8, height 16 and pitch 32, a move
    // of (-1, 0) from x = 0, y = 8 gives 255, which is accepted and takes its left column from the
    // end of the previous row's storage. The upper limit is the start of the plane's last 8x8
    // block, so the 8 rows read from there end at the last pixel.
    if (offset < 0 || offset > ptrdiff_t(t.height - 8) * t.refPitch + ptrdiff_t(t.width) - 8) return false;
    // A walk still takes and checks the offsets, because the result decides whether the block goes
    // on to read more bits.
    if (Store) TakeBlock(offset, ref);
    return true;
  }

  void CopyBlock(uint8_t* dst, const Reference& ref) const {
    for (int row = 0; row < 8; ++row) std::memcpy(dst + row * t.dstPitch, ref.px + row * ref.pitch, 8);
  }

  void Run(uint8_t* dst, bool doubled) {
    const uint8_t* scan = kRunScans[Kivo1BrBits(&r, 4)];
    Values(kKivo1Runs);
    Kivo1Bundle& runs = b[kKivo1Runs];
    // The colour position is checked once, just before the first colour is needed. Checking again
    // for a later run could jump back to the fifth byte in the middle of a block.
    bool coloursChecked = false;
    auto checkColours = [&] {
      if (!coloursChecked) Values(kKivo1Colours);
      coloursChecked = true;
    };
    uint32_t left = 64, i = 0;
    // A single remaining position has no run byte; it is handled after the loop.
    while (left > 1) {
      // Lengths are stored less one, so a byte of 15 is a run of 16.
      const uint32_t run = *runs.pos++ + 1u;
      // The run byte is already used up, but no flag bit is read for it. The positions not reached
      // keep what runScratch held before.
      if (run > left) break;
      checkColours();
      // A set bit means one colour for the whole run, a clear bit one colour for each position.
      if (Kivo1BrBit(&r)) {
        const uint8_t colour = TakeColour();
        for (uint32_t k = 0; k < run; ++k) runScratch[scan[i++]] = colour;
      } else {
        for (uint32_t k = 0; k < run; ++k) runScratch[scan[i++]] = TakeColour();
      }
      left -= run;
    }
    // Reached when the runs add up to exactly 63, for example 16 + 16 + 16 + 15. After a break at
    // least two positions are left, so i is then below 63.
    if (i == 63) {
      checkColours();
      runScratch[scan[63]] = TakeColour();
    }
    if (Store) Draw(dst, t.dstPitch, runScratch, doubled);
  }

  void Intra(uint8_t* dst, bool doubled) {
    coefs[0] = TakeDc(kKivo1IntraDc);
    Kivo1ReadDctCoefficients(coefs, &r);
    // Read before the Store test, since a walk has to move past these four bits too.
    const uint32_t level = Kivo1BrBits(&r, 4);
    if (!Store) return;
    if (doubled)
      Kivo1IdctPutIntraDoubled(dst, t.dstPitch, coefs, level);
    else
      Kivo1IdctPutIntra(dst, t.dstPitch, coefs, level);
  }

  void FillKind(uint8_t* dst, bool doubled) {
    const uint8_t colour = *Values(kKivo1Colours);
    b[kKivo1Colours].pos++;
    if (Store) Fill(dst, t.dstPitch, colour, doubled ? 16 : 8);
  }

  void Pattern(uint8_t* dst, bool doubled) {
    Values(kKivo1Colours);
    // The first colour is for clear bits, the second for set bits. One check covers both, so the
    // second may come from just past the refilled data.
    const uint8_t c0 = TakeColour(), c1 = TakeColour();
    const uint8_t* rows = Values(kKivo1Patterns);
    b[kKivo1Patterns].pos += 8;
    if (!Store) return;
    uint8_t px[64];
    // Bit 0 is the leftmost pixel: a row byte of 0x01 puts c1 at x = 0 and c0 in the other seven
    // columns.
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) px[8 * y + x] = (rows[y] >> x & 1) ? c1 : c0;
    Draw(dst, t.dstPitch, px, doubled);
  }

  void Raw(uint8_t* dst, bool doubled) {
    const uint8_t* px = Values(kKivo1Colours);
    b[kKivo1Colours].pos += 64;
    if (Store) Draw(dst, t.dstPitch, px, doubled);
  }

  // The kinds a scaled block may hold, at 8x8 or doubled.
  void Scalable(uint32_t type, uint8_t* dst, bool doubled) {
    // A type without a case here reads nothing and draws nothing, which is how types above 9 leave
    // their block as it was.
    switch (type) {
      case kRun: return Run(dst, doubled);
      case kIntra: return Intra(dst, doubled);
      case kFill: return FillKind(dst, doubled);
      case kPattern: return Pattern(dst, doubled);
      case kRaw: return Raw(dst, doubled);
    }
  }

  // Decodes the block of `type` at (x, y) with `left` pixels of the row still to go; returns the
  // advance to the next block.
  uint32_t Block(uint32_t type, uint32_t x, uint32_t y, uint32_t left) {
    // Null in a walk, so every use of dst has to sit behind a Store test.
    uint8_t* dst = Store ? t.dst + ptrdiff_t(y) * t.dstPitch + x : nullptr;
    Reference ref;
    switch (type) {
      case kSkip:
        if (Store) {
          TakeBlock(ptrdiff_t(y) * t.refPitch + x, &ref);
          CopyBlock(dst, ref);
        }
        return 8;
      case kMotion:
        if (TakeOffsets(x, y, &ref) && Store) CopyBlock(dst, ref);
        return 8;
      case kResidue: {
        // A rejected reference ends the block before its limit and residue bits, so the next
        // block's bits follow directly. Reading them anyway would put the rest of the plane out of
        // step.
        if (!TakeOffsets(x, y, &ref)) return 8;
        const uint32_t limit = Kivo1BrBits(&r, 7);
        if (Store) {
          Kivo1ReadResidueAdd(dst, t.dstPitch, &r, limit, ref.px, ref.pitch);
        } else {
          // Walking decodes into a throwaway block to consume the same bits as the storing branch.
          // It starts at zero because later passes refine values already placed there.
          int8_t values[64] = {};
          Kivo1ReadResidue(values, &r, limit);
        }
        return 8;
      }
      case kInter: {
        if (!TakeOffsets(x, y, &ref)) return 8;
        // The DC value is taken only once the reference is accepted; a rejected block leaves its
        // value for the next inter block.
        coefs[0] = TakeDc(kKivo1InterDc);
        Kivo1ReadDctCoefficients(coefs, &r);
        const uint32_t level = Kivo1BrBits(&r, 4);
        if (Store) Kivo1IdctAddInter(dst, t.dstPitch, coefs, level, ref.px, ref.pitch);
        return 8;
      }
      case kScaled: {
        // 16x16 over this and the next block column and row. The block row below takes the type
        // again and nothing more: the row above drew the area.
        if (left < 16) return 8;
        // In odd block rows, such as y = 8, the area was handled from the row above, so this steps
        // over both columns without touching the sub-types.
        if ((y / 8) & 1) return 16;
        Kivo1Bundle& sub = b[kKivo1SubBlockTypes];
        // Unlike the value bundles, a drained sub-type bundle is not read from its fifth byte; the
        // whole area is left.
        if (sub.pos >= sub.end) return 16;
        const uint32_t subType = *sub.pos++;
        // The sub-type has been used up even when it is refused. Refusing kScaled here also rules
        // out nesting.
        if (subType != kRun && subType != kIntra && subType != kFill && subType != kPattern && subType != kRaw)
          return 16;
        // In the last block row there is no room for 16 rows. The sub-type is spent, but the
        // advance is one block, so the next column takes a type of its own.
        if (t.height - y < 16) return 8;
        Scalable(subType, dst, true);
        return 16;
      }
      default:  // the kinds of 8x8 blocks a scaled block may hold too, and types above 9 (left)
        Scalable(type, dst, false);
        return 8;
    }
  }

  void RefillRow() {
    // The order of these refills is the order of their data in the stream.
    Kivo1ReadBlockTypeBundle(&b[kKivo1BlockTypes], &r, kvok);
    Kivo1ReadBlockTypeBundle(&b[kKivo1SubBlockTypes], &r, kvok);
    if (oldColours)
      Kivo1ReadColourBundleOld(&b[kKivo1Colours], &r, &colours);
    else
      Kivo1ReadColourBundle(&b[kKivo1Colours], &r, &colours);
    Kivo1ReadPatternBundle(&b[kKivo1Patterns], &r);
    Kivo1ReadMotionBundle(&b[kKivo1XOffsets], &r);
    Kivo1ReadMotionBundle(&b[kKivo1YOffsets], &r);
    // The two offset bundles are read at one index.
    Kivo1Bundle &bx = b[kKivo1XOffsets], &by = b[kKivo1YOffsets];
    // If only x is refilled while y stands at index 1, the next move uses the second new x offset,
    // not the first.
    bx.pos = bx.buffer + (by.pos - by.buffer);
    Kivo1ReadDcBundle(&b[kKivo1IntraDc], &r);
    Kivo1ReadDcBundle(&b[kKivo1InterDc], &r);
    Kivo1ReadRunBundle(&b[kKivo1Runs], &r);
  }

  size_t Decode(const uint8_t* video, size_t size, size_t start, const Kivo1BundleBuffers& buffers,
                uint32_t flags) {
    Kivo1BrStart(&r, video, size, start);
    // The order of the tests matters: a plane of this revision spends the bit whatever its value,
    // and the alpha flag is looked at afterwards. Other revisions have no such bit.
    if (kvok && Kivo1BrBit(&r) && (flags & kKivo1Alpha)) {
      // A solid plane: one 8-bit value for every pixel.
      const uint8_t value = uint8_t(Kivo1BrBits(&r, 8));
      if (Store)
        for (uint32_t y = 0; y < t.height; ++y) std::memset(t.dst + ptrdiff_t(y) * t.dstPitch, value, t.width);
      // The flag bit and the 8-bit value fit in the first word, so the stream ends after four
      // bytes.
      return start + 4;
    }
    for (uint32_t k = 0; k < kKivo1BundleCount; ++k) {
      // Clears the usable bytes and stops short of the guard area.
      std::memset(buffers.buffer[k], 0, buffers.bytes[k]);
      Kivo1BundleSetUp(&b[k], Kivo1BundleKind(k), buffers.buffer[k], t.width);
    }
    // The first run block of a plane may stop early, and its unreached positions then show as
    // zero.
    std::memset(runScratch, 0, sizeof runScratch);
    Kivo1ReadTree(&r, &b[kKivo1BlockTypes].tree);
    Kivo1ReadTree(&r, &b[kKivo1SubBlockTypes].tree);
    for (Kivo1Tree& tree : colours.trees) Kivo1ReadTree(&r, &tree);
    // The two DC bundles have no tree, so they are absent from this list.
    for (Kivo1BundleKind k : {kKivo1Colours, kKivo1Patterns, kKivo1XOffsets, kKivo1YOffsets, kKivo1Runs})
      Kivo1ReadTree(&r, &b[k].tree);
    // Carried from one colour refill to the next within a plane, so it is reset here and not in
    // RefillRow.
    colours.previousHigh = 0;

    Kivo1Bundle& types = b[kKivo1BlockTypes];
    for (uint32_t y = 0; y < t.height; y += 8) {
      // Runs for each row, even when blocks of the row above were left undrawn.
      RefillRow();
      uint32_t x = 0;
      for (uint32_t left = t.width; left > 0;) {
        uint32_t advance = 8;
        // With the reader exhausted or no types left, the block keeps its pixels and the loop
        // still moves on, so damaged data cannot stall it.
        if (!Kivo1BrExhausted(&r) && types.pos < types.end) advance = Block(*types.pos++, x, y, left);
        x += advance;
        // Cannot wrap below zero: the width is a multiple of 8, and Block returns 16 only when at
        // least 16 pixels are left.
        left -= advance;
      }
    }
    return r.next;
  }
};

template <bool Store>
size_t DecodePlane(const Kivo1PlaneTarget& target, const uint8_t* video, size_t size, size_t start,
                   const Kivo1BundleBuffers& buffers, uint32_t flags, uint32_t magic) {
  Plane<Store> plane;
  plane.t = target;
  // False in a walk, even if both pointers are null, since nothing is overwritten there.
  plane.samePlane = Store && target.dst == target.ref;
  plane.kvok = KivoMagicIsKVOk(magic);
  plane.oldColours = flags & kKivo1OldBitStream;
  return plane.Decode(video, size, start, buffers, flags);
}

uint32_t roundUp8(uint32_t v) { return (v + 7) & ~7u; }

}  // namespace

size_t Kivo1DecoderSize(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return 0;
  Kivo1BundleSizeSet sizes;
  Kivo1BundleSizes(&sizes, uint32_t(roundUp(width, 16)));
  // The state is padded to 64 bytes so that the buffers behind it start on a 64-byte boundary when
  // the memory does.
  return size_t(roundUp(sizeof(Kivo1DecoderState), 64) + 2 * pieceBytes(sizes));
}

bool Kivo1InitDecoder(void* memory, uint32_t width, uint32_t height) {
  if (!memory || Kivo1DecoderSize(width, height) == 0) return false;
  auto* s = static_cast<Kivo1DecoderState*>(memory);
  std::memset(s, 0, sizeof *s);
  s->lumaWidth = roundUp8(width);
  s->lumaHeight = roundUp8(height);
  // Halved with rounding up first, then rounded to whole blocks: a width of 17 gives luma 24 and
  // chroma 16.
  s->chromaWidth = roundUp8((width + 1) / 2);
  s->chromaHeight = roundUp8((height + 1) / 2);
  Kivo1BundleSizes(&s->sizes, uint32_t(roundUp(width, 16)));
  uint8_t* at = static_cast<uint8_t*>(memory) + roundUp(sizeof(Kivo1DecoderState), 64);
  for (Kivo1BundleBuffers& piece : s->pieces) {
    for (uint32_t k = 0; k < kKivo1BundleCount; ++k) {
      const uint64_t usable = usableBytes(s->sizes.bytes[k]);
      piece.buffer[k] = at;
      piece.bytes[k] = usable;
      const uint64_t span = roundUp(usable + kGuardBytes, 64);
#ifdef KIVO1_POISON_GUARDS
      // The same memory may have been laid out for another size before, with guards where usable
      // bytes now lie, so these are opened before the new guard is closed.
      ASAN_UNPOISON_MEMORY_REGION(at, usable);
      ASAN_POISON_MEMORY_REGION(at + usable, span - usable);
#endif
      at += span;
    }
  }
  return true;
}

size_t Kivo1DecodePlane(const Kivo1PlaneTarget& plane, const uint8_t* video, size_t size, size_t start,
                        const Kivo1BundleBuffers& buffers, uint32_t decodeFlags, uint32_t magic) {
  if (plane.dst) return DecodePlane<true>(plane, video, size, start, buffers, decodeFlags, magic);
  return DecodePlane<false>(plane, video, size, start, buffers, decodeFlags, magic);
}

void Kivo1DecodeFrame(Kivo1DecoderState* state, const KivoFrameBufferDesc* buffers, const uint8_t* video,
                      const uint8_t* end, uint32_t decodeFlags, uint32_t headerFlags, uint32_t magic) {
  if (!state || !buffers || !video || end <= video) return;
  const uint32_t count = buffers->bufferCount;
  const int32_t current = buffers->currentBuffer;
  // The sign is tested before the cast, and the count before either index is used to pick a
  // buffer.
  if (count == 0 || count > KIVO_MAX_FRAME_BUFFERS || current < 0 || uint32_t(current) >= count) return;
  // Wraps to buffer 0 after the last one. With a single buffer this is the current buffer itself,
  // the case samePlane handles.
  const KivoPlane* dst = buffers->buffers[uint32_t(current) + 1 == count ? 0 : current + 1];
  const KivoPlane* ref = buffers->buffers[current];
  const size_t size = size_t(end - video);
  const size_t bound = size + kKivo1EndSlack;
  // Two calls on one state may overlap only if exactly one of them skips luma; otherwise they
  // would share a set of buffers.
  const Kivo1BundleBuffers& bundles = state->pieces[(decodeFlags & kKivo1SkipLuma) ? 1 : 0];
  Kivo1BitReader words;
  // A separate reader for the size words, addressed by byte offset, so it does not disturb the
  // reader of any plane.
  Kivo1BrStart(&words, video, size, 0);

  // Decodes plane p (or walks it when the buffers lack it) from `start`; returns where it stopped.
  auto plane = [&](uint32_t p, size_t start, uint32_t flags) {
    const bool luma = p == KIVO_PLANE_Y || p == KIVO_PLANE_ALPHA;
    Kivo1PlaneTarget target{dst[p].data, dst[p].pitch, ref[p].data, ref[p].pitch,
                            luma ? state->lumaWidth : state->chromaWidth, luma ? state->lumaHeight : state->chromaHeight};
    // A missing plane is walked instead of skipped, because its end may be where the next stream
    // starts.
    if (!dst[p].present || !ref[p].present || !target.ref) target.dst = nullptr;
    return Kivo1DecodePlane(target, video, size, start, bundles, flags, magic);
  };

  size_t part = 0;
  if (headerFlags & kKivo1Alpha) {
    const bool alphaThere = dst[KIVO_PLANE_ALPHA].present && dst[KIVO_PLANE_ALPHA].data &&
                            ref[KIVO_PLANE_ALPHA].present && ref[KIVO_PLANE_ALPHA].data;
    if ((decodeFlags & kKivo1Alpha) && alphaThere) plane(KIVO_PLANE_ALPHA, part + 4, decodeFlags);
    // The size is measured from the size word itself: with part at 0 and a word of 40, alpha
    // starts at 4 and luma's part at 40. This step is taken whether or not alpha was decoded.
    part += Kivo1BrLoadWord(&words, part);
  }
  if (part >= bound) return;
  const bool old = decodeFlags & kKivo1OldBitStream;
  const bool chroma = !(decodeFlags & kKivo1SkipChroma);
  // Without this, a luma or chroma plane whose first KVOk bit is set would be taken for a solid
  // plane.
  const uint32_t planeFlags = decodeFlags & ~kKivo1Alpha;
  const size_t luma = old ? part : part + 4;
  size_t lumaEnd = luma;
  if (!(decodeFlags & kKivo1SkipLuma)) {
    lumaEnd = plane(KIVO_PLANE_Y, luma, planeFlags);
  } else if (old && chroma) {
    // Without a luma size word chroma starts where the luma stream ends: walk it.
    Kivo1PlaneTarget walk{nullptr, 0, nullptr, ref[KIVO_PLANE_Y].pitch, state->lumaWidth, state->lumaHeight};
    // Uses the same bundle set as the chroma planes that follow, which is fine because each plane
    // decode clears it first.
    lumaEnd = Kivo1DecodePlane(walk, video, size, luma, bundles, planeFlags, magic);
  }
  if (!chroma) return;
  // With a size word the chroma position does not depend on how luma decoded, so lumaEnd is
  // ignored.
  const size_t first = old ? lumaEnd : part + Kivo1BrLoadWord(&words, part);
  if (first >= bound) return;
  // The second chroma stream has no size word either; it begins where decoding or walking the
  // first one stopped.
  const size_t second = plane(KIVO_PLANE_CR, first, planeFlags);
  if (second < bound) plane(KIVO_PLANE_CB, second, planeFlags);
}
