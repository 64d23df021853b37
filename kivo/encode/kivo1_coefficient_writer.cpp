#include "kivo/encode/kivo1_coefficient_writer.h"

#include <algorithm>
#include <bit>

#include "kivo/decode/kivo1_coefficients.h"

namespace {

// Coding list entry modes.
enum : uint8_t { kHead20 = 0, kHead16 = 1, kGroup = 2, kSingle = 3, kEmpty = 4 };

struct Entry {
  uint8_t index;
  uint8_t mode;
};

// The coding list: prepended entries go before front, appended ones at back. At most 64 singles are
// prepended and 3 + 9 + 4 entries appended, so the list never leaves its array.
struct CodingList {
  Entry entries[160];
  uint32_t front = 96;
  uint32_t back = 96;
  void Append(uint8_t index, uint8_t mode) { entries[back++] = {index, mode}; }
  void Prepend(uint8_t index, uint8_t mode) { entries[--front] = {index, mode}; }
};

// Bit lengths of the 64 values in scan order with their maxima per group of four, per 16 and per 20.
struct Lengths {
  uint8_t value[64 + 16] = {};  // room past the end for heads that reach it

  uint8_t Max(uint32_t from, uint32_t n) const { return *std::max_element(value + from, value + from + n); }
  uint8_t OfEntry(const Entry& e) const {
    switch (e.mode) {
      case kHead20: return Max(e.index, 20);
      case kHead16: return Max(e.index, 16);
      case kGroup: return Max(e.index, 4);
      default: return value[e.index];
    }
  }
};

uint8_t BitLength(uint32_t x) { return uint8_t(std::bit_width(x)); }

inline void Put(Kivo1EncBitWriter* w, uint32_t v, uint32_t n) { Kivo2EncPutBits(w, v, n); }

// One walk over the list at the level whose significant values have bit length `level`: an entry's
// bit is 1 when its largest length equals `level`; heads open in place, groups code their members,
// whose bit is 0 for a member of that length (coded now by `code`) and 1 otherwise (kept as a single).
template <typename Sink, typename Code>
void WalkLevel(Sink* out, CodingList* list, const Lengths& lengths, uint32_t level, Code code) {
  auto codeGroup = [&](uint32_t c) {
    for (uint32_t j = c; j < c + 4; ++j) {
      const bool now = lengths.value[j] == level;
      Put(out, !now, 1);
      if (now) code(j);
      else list->Prepend(uint8_t(j), kSingle);
    }
  };
  for (uint32_t at = list->front; at < list->back; ++at) {
    Entry& e = list->entries[at];
    while (e.mode != kEmpty) {
      const bool hit = lengths.OfEntry(e) == level;
      Put(out, hit, 1);
      if (!hit) break;
      const uint8_t c = e.index;
      if (e.mode == kHead20) {
        e = {uint8_t(c + 4), kHead16};
        codeGroup(c);
      } else if (e.mode == kHead16) {
        e.mode = kGroup;
        list->Append(uint8_t(c + 4), kGroup);
        list->Append(uint8_t(c + 8), kGroup);
        list->Append(uint8_t(c + 12), kGroup);
      } else if (e.mode == kGroup) {
        e.mode = kEmpty;
        codeGroup(c);
      } else {
        e.mode = kEmpty;
        code(c);
      }
    }
  }
}

template <typename Sink>
void WriteDct(Sink* out, const int16_t coefs[64]) {
  int32_t values[64];
  Lengths lengths;
  for (uint32_t k = 1; k < 64; ++k) {
    values[k] = coefs[Kivo1CoefScan[k]];
    lengths.value[k] = BitLength(uint32_t(values[k] < 0 ? -values[k] : values[k]));
  }
  const uint32_t levels = lengths.Max(1, 63);
  Put(out, levels, 4);
  CodingList list;
  for (uint8_t head : {4, 24, 44}) list.Append(head, kHead20);
  for (uint8_t single : {1, 2, 3}) list.Append(single, kSingle);
  for (uint32_t b = levels; b-- > 0;) {
    WalkLevel(out, &list, lengths, b + 1, [&](uint32_t j) {
      const uint32_t magnitude = uint32_t(values[j] < 0 ? -values[j] : values[j]);
      if (b > 0) Put(out, magnitude, b);
      Put(out, values[j] < 0, 1);
    });
  }
}

}  // namespace

void Kivo1WriteDctCoefficients(Kivo1EncBitWriter* w, const int16_t coefs[64]) { WriteDct(w, coefs); }

// The bits the writer's walk takes, counted per list entry instead of walked level by level: an entry
// first looked at on level s, whose values reach bit length m, takes a 0 bit on every level above m
// and a 1 bit on level m (a 0 bit on every level down to 1 when all its values are 0); a group hit on
// level m takes one bit per member, a member shorter than m becomes a single looked at from level
// m - 1 on; a value of bit length l takes l bits (magnitude below its top bit, and the sign).
uint32_t Kivo1DctCost(const int16_t coefs[64]) {
  uint8_t length[64], groupMax[16];
  length[0] = 0;
  for (uint32_t k = 1; k < 64; ++k) {
    const int32_t v = coefs[Kivo1CoefScan[k]];
    length[k] = BitLength(uint32_t(v < 0 ? -v : v));
  }
  uint32_t top = 0;
  for (uint32_t g = 0; g < 16; ++g) {
    const uint8_t* l = length + 4 * g;
    groupMax[g] = std::max(std::max(l[0], l[1]), std::max(l[2], l[3]));
    top = std::max<uint32_t>(top, groupMax[g]);
  }
  if (top == 0) return 4;
  auto entry = [](uint32_t s, uint32_t m) { return m ? s - m + 1 : s; };
  auto single = [&](uint32_t s, uint32_t j) { return entry(s, length[j]) + length[j]; };
  // A group hit on level m: its member bits, the values coded now and the singles it leaves.
  auto members = [&](uint32_t g, uint32_t m) {
    uint32_t bits = 4;
    for (uint32_t j = 4 * g; j < 4 * g + 4; ++j) bits += length[j] == m ? m : single(m - 1, j);
    return bits;
  };
  uint32_t bits = 4 + single(top, 1) + single(top, 2) + single(top, 3);
  for (uint32_t head : {1u, 6u, 11u}) {  // the heads at scan indexes 4, 24 and 44, as groups of four
    const uint32_t m16 = std::max(std::max(groupMax[head + 1], groupMax[head + 2]),
                                  std::max(groupMax[head + 3], groupMax[head + 4]));
    const uint32_t m20 = std::max<uint32_t>(groupMax[head], m16);
    bits += entry(top, m20);
    if (!m20) continue;
    bits += members(head, m20) + entry(m20, m16);
    if (!m16) continue;
    for (uint32_t g = head + 1; g < head + 5; ++g)
      bits += entry(m16, groupMax[g]) + (groupMax[g] ? members(g, groupMax[g]) : 0);
  }
  return bits;
}

int Kivo1WriteResidue(Kivo1EncBitWriter* w, const int8_t residue[64]) {
  uint8_t magnitudes[64];
  bool negative[64];
  Lengths lengths;
  for (uint32_t k = 0; k < 64; ++k) {
    const int8_t v = residue[Kivo1CoefScan[k]];
    negative[k] = v < 0;
    magnitudes[k] = uint8_t(negative[k] ? -int32_t(v) : v);  // -128 has magnitude 128
    lengths.value[k] = BitLength(magnitudes[k]);
  }
  const uint32_t top = lengths.Max(0, 64);
  if (top == 0) return 0;
  Kivo2EncPutBits(w, top - 1, 3);
  CodingList list;
  for (uint8_t head : {4, 24, 44}) list.Append(head, kHead20);
  list.Append(0, kGroup);
  uint8_t significant[64];
  uint32_t significantCount = 0;
  for (uint32_t level = top; level >= 1; --level) {
    const uint32_t refined = significantCount;
    for (uint32_t s = 0; s < refined; ++s) Kivo2EncPutBits(w, magnitudes[significant[s]] >> (level - 1), 1);
    WalkLevel(w, &list, lengths, level, [&](uint32_t j) {
      Kivo2EncPutBits(w, negative[j], 1);
      significant[significantCount++] = uint8_t(j);
    });
  }
  return 1;
}
