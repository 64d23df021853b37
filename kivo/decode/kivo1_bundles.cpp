#include "kivo/decode/kivo1_bundles.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr uint64_t roundDown16(uint64_t v) { return v & ~uint64_t{15}; }

// Values a bundle may need for one block row of a plane `width` pixels wide.
uint32_t valuesPerRow(Kivo1BundleKind kind, uint32_t width) {
  const uint32_t blocks = width / 8;
  switch (kind) {
    case kKivo1SubBlockTypes: return width / 16;
    case kKivo1Colours: return 64 * blocks;
    case kKivo1Patterns: return 8 * blocks;
    case kKivo1Runs: return 48 * blocks;
    default: return blocks;
  }
}

// Takes a refill count; false (and the bundle closed) when it is 0 or above the limit, else the
// bundle holds the n values about to be stored.
bool startRefill(Kivo1Bundle* b, uint32_t n) {
  if (n == 0 || n > b->limit) {
    Kivo1BundleClose(b);
    return false;
  }
  b->pos = b->buffer;
  b->end = b->buffer + n;
  return true;
}

bool drained(const Kivo1Bundle* b) { return b->pos == b->end; }

void storeDc(Kivo1Bundle* b, uint32_t at, uint16_t value) { std::memcpy(b->buffer + 2 * at, &value, 2); }

// A colour: the high nibble with the tree of the previous high nibble, then the low nibble with the
// bundle's own tree. False (bundle closed) when the first code would need a word past the bound.
template <bool Old>
bool decodeColour(Kivo1Bundle* b, Kivo1BitReader* r, Kivo1ColourContext* context, uint8_t* colour) {
  const Kivo1Tree& highTree = context->trees[context->previousHigh];
  if (Kivo1TreeBlocked(r, highTree)) {
    Kivo1BundleClose(b);
    return false;
  }
  const uint32_t high = Kivo1TreeDecode(r, highTree);
  context->previousHigh = high;
  const uint32_t v = high << 4 | Kivo1TreeDecode(r, b->tree);
  *colour = uint8_t(Old ? (v < 128 ? 128 + v : 128 - (v - 128)) : v);
  return true;
}

template <bool Old>
void readColours(Kivo1Bundle* b, Kivo1BitReader* r, Kivo1ColourContext* context) {
  if (!drained(b)) return;
  const uint32_t n = Kivo1BrBits(r, b->countWidth);
  if (!startRefill(b, n)) return;
  if (Kivo1BrBit(r)) {
    uint8_t colour;
    if (decodeColour<Old>(b, r, context, &colour)) std::memset(b->buffer, colour, n);
    return;
  }
  for (uint32_t i = 0; i < n; ++i)
    if (!decodeColour<Old>(b, r, context, b->buffer + i)) return;
}

}  // namespace

void Kivo1BundleSizes(Kivo1BundleSizeSet* sizes, uint32_t width) {
  const uint64_t blocks = width / 8;
  uint64_t* s = sizes->bytes;
  s[kKivo1BlockTypes] = s[kKivo1XOffsets] = s[kKivo1YOffsets] = roundDown16(blocks + 527);
  s[kKivo1SubBlockTypes] = roundDown16(width / 16 + 527);
  s[kKivo1Colours] = 64 * blocks + 576;
  s[kKivo1Patterns] = roundDown16(8 * blocks + 520) | 8;
  s[kKivo1IntraDc] = s[kKivo1InterDc] = roundDown16(2 * blocks + 1039);
  s[kKivo1Runs] = 48 * blocks + 576;
}

void Kivo1BundleSetUp(Kivo1Bundle* b, Kivo1BundleKind kind, uint8_t* buffer, uint32_t width) {
  const uint32_t x = valuesPerRow(kind, width);
  const bool dc = kind == kKivo1IntraDc || kind == kKivo1InterDc;
  b->buffer = b->pos = b->end = buffer;
  b->countWidth = uint32_t(std::bit_width(x + 511));
  b->limit = dc ? uint32_t(roundDown16(2 * uint64_t{x} + 1039) / 2) : uint32_t(roundDown16(uint64_t{x} + 527));
  b->signedValues = kind == kKivo1InterDc;
}

void Kivo1ReadBlockTypeBundle(Kivo1Bundle* b, Kivo1BitReader* r, bool kvok) {
  if (!drained(b)) return;
  uint32_t n = Kivo1BrBits(r, b->countWidth);
  if (kvok) n ^= 0xBB;
  if (!startRefill(b, n)) return;
  if (Kivo1BrBit(r)) {
    std::memset(b->buffer, int(Kivo1BrBits(r, 4)), n);
    return;
  }
  // Values below 12 are stored; 12 to 15 repeat the last value 4, 8, 12 or 32 times. A run longer
  // than the values still missing ends the refill, leaving the rest as the buffer held it.
  static constexpr uint32_t kRuns[4] = {4, 8, 12, 32};
  uint32_t stored = 0;
  uint8_t last = 0;
  while (stored < n) {
    if (Kivo1TreeBlocked(r, b->tree)) return Kivo1BundleClose(b);
    const uint32_t v = Kivo1TreeDecode(r, b->tree);
    if (v < 12) {
      last = uint8_t(v);
      b->buffer[stored++] = last;
      continue;
    }
    const uint32_t run = kRuns[v - 12];
    if (run > n - stored) return;
    std::memset(b->buffer + stored, last, run);
    stored += run;
  }
}

void Kivo1ReadColourBundle(Kivo1Bundle* b, Kivo1BitReader* r, Kivo1ColourContext* context) {
  readColours<false>(b, r, context);
}

void Kivo1ReadColourBundleOld(Kivo1Bundle* b, Kivo1BitReader* r, Kivo1ColourContext* context) {
  readColours<true>(b, r, context);
}

void Kivo1ReadPatternBundle(Kivo1Bundle* b, Kivo1BitReader* r) {
  if (!drained(b)) return;
  const uint32_t n = Kivo1BrBits(r, b->countWidth);
  if (!startRefill(b, n)) return;
  for (uint32_t i = 0; i < n; ++i) {
    if (Kivo1TreeBlocked(r, b->tree)) return Kivo1BundleClose(b);
    const uint32_t low = Kivo1TreeDecode(r, b->tree);
    b->buffer[i] = uint8_t(low | Kivo1TreeDecode(r, b->tree) << 4);
  }
}

void Kivo1ReadMotionBundle(Kivo1Bundle* b, Kivo1BitReader* r) {
  if (!drained(b)) return;
  const uint32_t n = Kivo1BrBits(r, b->countWidth);
  if (!startRefill(b, n)) return;
  if (Kivo1BrBit(r)) {
    const uint32_t v = Kivo1BrBits(r, 4);
    const bool negative = v != 0 && Kivo1BrBit(r);
    std::memset(b->buffer, int(negative ? 0u - v : v) & 0xFF, n);
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (Kivo1TreeBlocked(r, b->tree)) return Kivo1BundleClose(b);
    const uint32_t v = Kivo1TreeDecode(r, b->tree);
    b->buffer[i] = uint8_t(v != 0 && Kivo1BrBit(r) ? 0u - v : v);
  }
}

void Kivo1ReadDcBundle(Kivo1Bundle* b, Kivo1BitReader* r) {
  if (!drained(b)) return;
  const uint32_t n = Kivo1BrBits(r, b->countWidth);
  if (n == 0 || n > b->limit) return Kivo1BundleClose(b);
  b->pos = b->buffer;
  b->end = b->buffer + 2 * n;
  uint16_t running;
  if (b->signedValues) {
    const uint32_t magnitude = Kivo1BrBits(r, 10);
    running = uint16_t(magnitude != 0 && Kivo1BrBit(r) ? 0u - magnitude : magnitude);
  } else {
    running = uint16_t(Kivo1BrBits(r, 11));
  }
  storeDc(b, 0, running);
  // The rest in groups of up to eight: a 4-bit width k, then k-bit signed deltas (0 repeats).
  for (uint32_t at = 1; at < n;) {
    const uint32_t group = std::min(n - at, 8u);
    if (Kivo1BrNeedsWord(r, 4) && Kivo1BrExhausted(r)) return Kivo1BundleClose(b);
    const uint32_t k = Kivo1BrBits(r, 4);
    for (uint32_t i = 0; i < group; ++i, ++at) {
      if (k != 0) {
        const uint32_t magnitude = Kivo1BrBits(r, k);
        running = uint16_t(running + (magnitude != 0 && Kivo1BrBit(r) ? 0u - magnitude : magnitude));
      }
      storeDc(b, at, running);
    }
  }
}

void Kivo1ReadRunBundle(Kivo1Bundle* b, Kivo1BitReader* r) {
  if (!drained(b)) return;
  const uint32_t n = Kivo1BrBits(r, b->countWidth);
  if (!startRefill(b, n)) return;
  if (Kivo1BrBit(r)) {
    std::memset(b->buffer, int(Kivo1BrBits(r, 4)), n);
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (Kivo1TreeBlocked(r, b->tree)) return Kivo1BundleClose(b);
    b->buffer[i] = uint8_t(Kivo1TreeDecode(r, b->tree));
  }
}
