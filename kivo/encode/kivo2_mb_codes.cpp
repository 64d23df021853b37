#include "kivo/encode/kivo2_mb_codes.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace {

// Kind codes by position in the list: position 0: 1; position 1: 0, 1; position 2: 0, 0, 0; position
// 3: 0, 0, 1.
constexpr uint8_t kKindValue[4] = {1, 2, 0, 4};
constexpr uint8_t kKindLength[4] = {1, 2, 3, 3};

int KindPosition(const uint8_t list[4], uint8_t kind) {
  int pos = 0;
  while (pos < 3 && list[pos] != kind) ++pos;
  return pos;
}

// Quantiser deltas d = |q - predicted| below 5: 0: 1; 1: 0, 1; 2: 0, 0, 1; 3: 0, 0, 0, 1, 0; 4: 0, 0, 0,
// 1, 1. From 5: four 0 bits, d - 5 in 5 bits. A sign bit follows every delta but 0.
constexpr uint8_t kDeltaValue[5] = {1, 2, 4, 8, 24};
constexpr uint8_t kDeltaLength[5] = {1, 2, 3, 5, 5};

}  // namespace

void Kivo2EncWriteKind(Kivo2EncBitWriter* w, const uint8_t list[4], uint8_t kind) {
  const int pos = KindPosition(list, kind);
  Kivo2EncPutBits(w, kKindValue[pos], kKindLength[pos]);
}

uint32_t Kivo2EncKindBits(const uint8_t list[4], uint8_t kind) { return kKindLength[KindPosition(list, kind)]; }

void Kivo2EncUpdateKindList(uint8_t list[4], uint8_t kind) {
  for (int pos = 1; pos < 4; ++pos) {
    if (list[pos] == kind) {
      std::swap(list[pos - 1], list[pos]);
      return;
    }
  }
}

int Kivo2EncPredictQuant(bool hasLeft, bool hasAbove, int left, int above, int aboveLeft) {
  if (hasLeft && hasAbove) return std::max(std::min(left, above), std::min(std::max(left, above), aboveLeft));
  if (hasAbove) return above;
  if (hasLeft) return left;
  return 16;
}

void Kivo2EncWriteQuantDelta(Kivo2EncBitWriter* w, int q, int predicted) {
  const int d = std::abs(q - predicted);
  if (d < 5) {
    Kivo2EncPutBits(w, kDeltaValue[d], kDeltaLength[d]);
  } else {
    Kivo2EncPutBits(w, 0, 4);
    Kivo2EncPutBits(w, uint32_t(d - 5), 5);
  }
  if (d > 0) Kivo2EncPutBits(w, q < predicted ? 1 : 0, 1);
}

uint32_t Kivo2EncQuantDeltaBits(int q, int predicted) {
  const int d = std::abs(q - predicted);
  return (d < 5 ? kDeltaLength[d] : 9u) + (d > 0 ? 1u : 0u);
}

namespace {

// What the four-area pattern code carries: the block flags, inverted when eight or more are predicted,
// and whether they go as 16 raw bits (from four up to twelve predicted) or area by area.
struct Choice16 {
  uint32_t flags;
  bool raw;
};
inline Choice16 Choice16Of(uint32_t pattern, uint32_t predicted) {
  const uint32_t p = pattern & 0xFFFF;
  const int i = std::popcount(predicted & 0xFFFF);
  return {i < 8 ? p : ~p & 0xFFFF, std::min(i, 16 - i) > 3};
}

// The chroma pattern that takes the one-bit code: the predicted set, and all four blocks when two or
// more are predicted (clearing the lowest predicted flag then leaves one), else none.
inline uint32_t ExpectedChroma(uint32_t predicted) {
  const uint32_t flags = predicted & 15;
  return (predicted & kKivo2PatternSetBit) | ((flags & (flags - 1)) != 0 ? 15 : 0);
}

}  // namespace

void Kivo2EncWriteChoice16(Kivo2EncBitWriter* w, uint32_t pattern, uint32_t predicted) {
  const Choice16 code = Choice16Of(pattern, predicted);
  const uint32_t g = code.flags;
  if (g == 0) {
    Kivo2EncPutBits(w, 1, 1);
  } else {
    Kivo2EncPutBits(w, 0, 1);
    if (code.raw) {
      Kivo2EncPutBits(w, g, 16);
    } else {
      for (int area = 0; area < 4; ++area) {
        uint32_t nibble = g >> (4 * area) & 15;
        if (nibble == 0) {
          Kivo2EncPutBits(w, 1, 1);
        } else {
          Kivo2EncPutBits(w, 0, 1);
          Kivo2EncPutBits(w, nibble, 4);
        }
      }
    }
  }
  if ((pattern & 0xFFFF) != 0) Kivo2EncPutBits(w, pattern >> 16 & 1, 1);
}

uint32_t Kivo2EncChoice16Bits(uint32_t pattern, uint32_t predicted) {
  const Choice16 code = Choice16Of(pattern, predicted);
  const uint32_t g = code.flags;
  // One bit per area, four more per area with a flag set.
  const uint32_t areasWithFlags = uint32_t(std::popcount((g | g >> 1 | g >> 2 | g >> 3) & 0x1111));
  const uint32_t flagBits = g == 0 ? 0 : code.raw ? 16 : 4 + 4 * areasWithFlags;
  return 1 + flagBits + ((pattern & 0xFFFF) != 0 ? 1 : 0);
}

void Kivo2EncWriteChoice4(Kivo2EncBitWriter* w, uint32_t pattern, uint32_t predicted) {
  uint32_t p = pattern & (kKivo2PatternSetBit | 15);
  if (p == ExpectedChroma(predicted)) {
    Kivo2EncPutBits(w, 1, 1);
  } else {
    Kivo2EncPutBits(w, 0, 1);
    Kivo2EncPutBits(w, p & 15, 4);
    Kivo2EncPutBits(w, p >> 16 & 1, 1);
  }
}

uint32_t Kivo2EncChoice4Bits(uint32_t pattern, uint32_t predicted) {
  return (pattern & (kKivo2PatternSetBit | 15)) == ExpectedChroma(predicted) ? 1 : 6;
}

namespace {

inline uint32_t Flag(const uint32_t* bitmap, int i) { return bitmap[i >> 5] >> (i & 31) & 1; }

// Run-length form of an edge bitmap, form bit included.
void WriteEdgeRuns(Kivo2EncBitWriter* w, const uint32_t* bitmap, int n) {
  Kivo2EncPutBits(w, 1, 1);
  int pos = 0;
  bool changed = false;  // the previous run stopped at a flag of the other value
  while (pos < n) {
    int r = n - pos;
    int k = r < 4 ? 2 : r < 16 ? 4 : 5;
    int p = std::min(r, changed ? k + 1 : k + 2);
    uint32_t first = Flag(bitmap, pos);
    bool equal = true;
    for (int j = 1; j < p && equal; ++j) equal = Flag(bitmap, pos + j) == first;
    if (equal) {
      Kivo2EncPutBits(w, 1, 1);
      if (!changed) Kivo2EncPutBits(w, first, 1);
      pos += p;
      changed = false;
      if (pos < n) {
        int limit = std::min(r - p, (1 << k) - 1);
        int count = 0;
        while (count < limit && Flag(bitmap, pos + count) == first) ++count;
        Kivo2EncPutBits(w, uint32_t(count), unsigned(k));
        pos += count;
        changed = count < limit;
      }
    } else {
      Kivo2EncPutBits(w, 0, 1);
      if (!changed) Kivo2EncPutBits(w, first, 1);
      int literal = r <= 5 ? r : 5;
      for (int j = 1; j < literal; ++j) Kivo2EncPutBits(w, Flag(bitmap, pos + j), 1);
      pos += literal;
      changed = false;
    }
  }
}

}  // namespace

void Kivo2EncWriteEdgeBitmap(Kivo2EncBitWriter* w, const uint32_t* bitmap, int n) {
  Kivo2EncBitWriter counter;
  Kivo2EncBitWriterInit(&counter, nullptr, 0);
  WriteEdgeRuns(&counter, bitmap, n);
  if (Kivo2EncBitCount(&counter) < size_t(n)) {
    WriteEdgeRuns(w, bitmap, n);
    return;
  }
  Kivo2EncPutBits(w, 0, 1);
  for (int i = 0; i < n; ++i) Kivo2EncPutBits(w, Flag(bitmap, i), 1);
}
