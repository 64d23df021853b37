// Test helpers for first-generation decoding: plane streams assembled field by field in reading order.
// Every tree of a plane is table 0 with the identity permutation, so a tree-coded value is its plain
// 4-bit field and a colour is its high nibble, then its low nibble. Frames are laid out from plane
// streams with their size words.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/decode/kivo1_bundles.h"
#include "kivo/decode/kivo1_decoder.h"
#include "kivo/decode/testing/kivo2_test_support.h"

struct Kivo1TestPlane {
  Kivo2TestBits bits;
  uint32_t width;     // of the plane the stream is for: it sets the count widths
  bool kvok = false;  // "KVOk": block-type counts are stored exclusive-or 0xBB

  explicit Kivo1TestPlane(uint32_t planeWidth, bool kvokCounts = false) : width(planeWidth), kvok(kvokCounts) {}

  // Bits of a refill count: the significant bits of (values a bundle may need per block row + 511).
  uint32_t CountWidth(Kivo1BundleKind kind) const {
    const uint32_t blocks = width / 8;
    const uint32_t perRow = kind == kKivo1SubBlockTypes ? width / 16
                            : kind == kKivo1Colours     ? 64 * blocks
                            : kind == kKivo1Patterns    ? 8 * blocks
                            : kind == kKivo1Runs        ? 48 * blocks
                                                        : blocks;
    return uint32_t(std::bit_width(perRow + 511));
  }

  Kivo1TestPlane& Put(std::string_view s) {
    bits.Put(s);
    return *this;
  }
  Kivo1TestPlane& Field(uint32_t value, int n) {
    bits.Field(value, n);
    return *this;
  }
  // The 23 tree headers of a plane, all table 0.
  Kivo1TestPlane& Trees() {
    for (int i = 0; i < 23; ++i) bits.Field(0, 4);
    return *this;
  }
  Kivo1TestPlane& Count(Kivo1BundleKind kind, uint32_t n) {
    const bool types = kind == kKivo1BlockTypes || kind == kKivo1SubBlockTypes;
    return Field(kvok && types ? n ^ 0xBB : n, int(CountWidth(kind)));
  }
  // A refill count of 0: the bundle closes for the rest of the plane.
  Kivo1TestPlane& Close(Kivo1BundleKind kind) { return Count(kind, 0); }
  // Block types, sub-block types or runs: the values one by one (12 to 15 are run codes for block
  // types), or one value n times.
  Kivo1TestPlane& Values(Kivo1BundleKind kind, std::initializer_list<uint32_t> values) {
    Count(kind, uint32_t(values.size())).Field(0, 1);
    for (uint32_t v : values) Field(v, 4);
    return *this;
  }
  Kivo1TestPlane& Repeat(Kivo1BundleKind kind, uint32_t n, uint32_t value) {
    return Count(kind, n).Field(1, 1).Field(value, 4);
  }
  Kivo1TestPlane& Colours(std::initializer_list<uint32_t> colours) {
    Count(kKivo1Colours, uint32_t(colours.size())).Field(0, 1);
    for (uint32_t c : colours) Field(c >> 4, 4).Field(c & 15, 4);
    return *this;
  }
  Kivo1TestPlane& Colours(const std::vector<uint8_t>& colours) {
    Count(kKivo1Colours, uint32_t(colours.size())).Field(0, 1);
    for (uint32_t c : colours) Field(c >> 4, 4).Field(c & 15, 4);
    return *this;
  }
  Kivo1TestPlane& RepeatColour(uint32_t n, uint32_t colour) {
    return Count(kKivo1Colours, n).Field(1, 1).Field(colour >> 4, 4).Field(colour & 15, 4);
  }
  Kivo1TestPlane& Patterns(std::initializer_list<uint32_t> rows) {
    Count(kKivo1Patterns, uint32_t(rows.size()));
    for (uint32_t row : rows) Field(row & 15, 4).Field(row >> 4, 4);
    return *this;
  }
  // Motion offsets of -15 to 15: magnitude, then a sign bit unless 0.
  Kivo1TestPlane& Offsets(Kivo1BundleKind kind, const std::vector<int>& offsets) {
    Count(kind, uint32_t(offsets.size())).Field(0, 1);
    for (int v : offsets) {
      Field(uint32_t(std::abs(v)), 4);
      if (v) Field(v < 0, 1);
    }
    return *this;
  }
  // DC values: the first in 11 bits (intra) or 10 bits and a sign (inter), the rest in groups of
  // eight of deltas as wide as the group's largest.
  Kivo1TestPlane& Dc(Kivo1BundleKind kind, const std::vector<int>& v) {
    Count(kind, uint32_t(v.size()));
    if (kind == kKivo1IntraDc) {
      Field(uint32_t(v[0]), 11);
    } else {
      Field(uint32_t(std::abs(v[0])), 10);
      if (v[0]) Field(v[0] < 0, 1);
    }
    for (size_t at = 1; at < v.size(); at += 8) {
      const size_t end = std::min(v.size(), at + 8);
      uint32_t k = 0;
      for (size_t i = at; i < end; ++i) k = std::max(k, uint32_t(std::bit_width(uint32_t(std::abs(v[i] - v[i - 1])))));
      Field(k, 4);
      for (size_t i = at; k && i < end; ++i) {
        const int delta = v[i] - v[i - 1];
        Field(uint32_t(std::abs(delta)), int(k));
        if (delta) Field(delta < 0, 1);
      }
    }
    return *this;
  }

  // The refills of one block row in their order: the given ones; every other bundle is closed.
  using Refill = std::function<void(Kivo1TestPlane&)>;
  Kivo1TestPlane& Refills(std::initializer_list<std::pair<Kivo1BundleKind, Refill>> given) {
    for (uint32_t k = 0; k < kKivo1BundleCount; ++k) {
      const Refill* refill = nullptr;
      for (const auto& [kind, r] : given) refill = kind == k ? &r : refill;
      if (refill)
        (*refill)(*this);
      else
        Close(Kivo1BundleKind(k));
    }
    return *this;
  }

  // The stream padded to whole words.
  std::vector<uint8_t> Bytes() const {
    Kivo2TestBits padded = bits;
    padded.Align32();
    return padded.bytes;
  }
};

// A plane of fill blocks in one colour, every block's values in the first row's refills.
inline Kivo1TestPlane Kivo1TestFillPlane(uint32_t width, uint32_t height, uint8_t colour, bool kvok = false) {
  Kivo1TestPlane s(width, kvok);
  if (kvok) s.Put("0");
  const uint32_t blocks = (width / 8) * (height / 8);
  s.Trees().Refills({{kKivo1BlockTypes, [&](Kivo1TestPlane& s) { s.Repeat(kKivo1BlockTypes, blocks, 6); }},
                     {kKivo1Colours, [&](Kivo1TestPlane& s) { s.RepeatColour(blocks, colour); }}});
  return s;
}

inline void Kivo1TestAppendWord(std::vector<uint8_t>* out, uint32_t word) {
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(word >> (8 * i)));
}

// Video data of a frame: the alpha part (when given), the luma part with its size word (none with the
// old bit stream) and the two chroma streams.
inline std::vector<uint8_t> Kivo1TestFrameData(const std::vector<uint8_t>* alpha, const std::vector<uint8_t>& luma,
                                               const std::vector<uint8_t>& cr, const std::vector<uint8_t>& cb,
                                               bool oldBitStream) {
  std::vector<uint8_t> out;
  if (alpha) {
    Kivo1TestAppendWord(&out, uint32_t(alpha->size() + 4));
    out.insert(out.end(), alpha->begin(), alpha->end());
  }
  if (!oldBitStream) Kivo1TestAppendWord(&out, uint32_t(luma.size() + 4));
  out.insert(out.end(), luma.begin(), luma.end());
  out.insert(out.end(), cr.begin(), cr.end());
  out.insert(out.end(), cb.begin(), cb.end());
  return out;
}

// A decoder state of its own memory for a picture size.
struct Kivo1TestState {
  void* memory;
  Kivo1DecoderState* state;
  Kivo1TestState(uint32_t width, uint32_t height) {
    const size_t size = Kivo1DecoderSize(width, height);
    memory = std::aligned_alloc(64, (size + 63) / 64 * 64);
    Kivo1InitDecoder(memory, width, height);
    state = static_cast<Kivo1DecoderState*>(memory);
  }
  ~Kivo1TestState() { std::free(memory); }
  Kivo1TestState(const Kivo1TestState&) = delete;
  Kivo1TestState& operator=(const Kivo1TestState&) = delete;
};
