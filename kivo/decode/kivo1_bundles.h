// The nine value streams ("bundles") of a first-generation plane. Values a block needs are grouped by
// kind and refilled at the start of each block row, before the blocks of the row read their own bits:
// block types, sub-block types, colours, patterns, x offsets, y offsets, intra DC, inter DC and runs.
// Each bundle keeps its values in caller storage; this file has the buffer sizes, the per-plane set-up
// and the refill readers with their exact syntax.
#pragma once

#include <cstdint>

#include "kivo/decode/kivo1_bit_reader.h"
#include "kivo/decode/kivo1_code_trees.h"

enum Kivo1BundleKind : uint32_t {
  kKivo1BlockTypes,
  kKivo1SubBlockTypes,
  kKivo1Colours,
  kKivo1Patterns,
  kKivo1XOffsets,
  kKivo1YOffsets,
  kKivo1IntraDc,
  kKivo1InterDc,
  kKivo1Runs,
  kKivo1BundleCount,
};

// Minimum byte sizes of the nine bundle buffers for planes up to `width` pixels wide (the frame width
// rounded up to 16), in the order of Kivo1BundleKind.
struct Kivo1BundleSizeSet {
  uint64_t bytes[kKivo1BundleCount];
};

void Kivo1BundleSizes(Kivo1BundleSizeSet* sizes, uint32_t width);

// One bundle. Values between `pos` and `end` are unread. Drained: pos == end (the next refill reads new
// data). Closed: end at the buffer start and pos four bytes on; it is never refilled again in this
// plane. Values taken from a bundle that holds none come from its buffer's fifth byte onwards.
struct Kivo1Bundle {
  uint8_t* buffer;
  uint8_t* pos;
  uint8_t* end;
  Kivo1Tree tree;        // all but the two DC bundles
  uint32_t countWidth;   // bits of a refill count
  uint32_t limit;        // largest refill count accepted
  bool signedValues;     // the inter-DC bundle
};

// The trees of the colours' high nibbles, one per previous high nibble, and that nibble.
struct Kivo1ColourContext {
  Kivo1Tree trees[16];
  uint32_t previousHigh;
};

// Sets a bundle up drained over `buffer` for a plane `width` pixels wide.
void Kivo1BundleSetUp(Kivo1Bundle* bundle, Kivo1BundleKind kind, uint8_t* buffer, uint32_t width);

inline void Kivo1BundleClose(Kivo1Bundle* b) {
  b->end = b->buffer;
  b->pos = b->buffer + 4;
}

// The refill readers. Each does nothing unless the bundle is drained. A count of 0 or above the limit
// closes the bundle; so does a tree code (or DC group header) that would need a word at or past the
// reader's end bound, discarding what that refill had stored.
void Kivo1ReadBlockTypeBundle(Kivo1Bundle* b, Kivo1BitReader* r, bool kvok);
void Kivo1ReadColourBundle(Kivo1Bundle* b, Kivo1BitReader* r, Kivo1ColourContext* context);
// Revisions "KVOf" to "KVOh": a decoded value v is stored as 128 + v below 128 and as 128 - (v - 128)
// from 128 on (sign and magnitude around the middle value).
void Kivo1ReadColourBundleOld(Kivo1Bundle* b, Kivo1BitReader* r, Kivo1ColourContext* context);
void Kivo1ReadPatternBundle(Kivo1Bundle* b, Kivo1BitReader* r);
void Kivo1ReadMotionBundle(Kivo1Bundle* b, Kivo1BitReader* r);
// Intra DC (unsigned) or inter DC (signed, by the bundle's flag): 16-bit values.
void Kivo1ReadDcBundle(Kivo1Bundle* b, Kivo1BitReader* r);
void Kivo1ReadRunBundle(Kivo1Bundle* b, Kivo1BitReader* r);
