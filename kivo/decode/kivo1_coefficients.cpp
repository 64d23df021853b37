#include "kivo/decode/kivo1_coefficients.h"

#include <cstring>
#include <initializer_list>

const uint8_t Kivo1CoefScan[64] = {
    0,  1,  8,  9,  2,  3,  10, 11, 4,  5,  12, 13, 6,  7,  14, 15, 20, 21, 28, 29, 22, 23,
    30, 31, 16, 17, 24, 25, 32, 33, 40, 41, 34, 35, 42, 43, 48, 49, 56, 57, 50, 51, 58, 59,
    18, 19, 26, 27, 36, 37, 44, 45, 38, 39, 46, 47, 52, 53, 60, 61, 54, 55, 62, 63,
};

namespace {

// Entry modes of the coding list (an entry is index x 4 + mode; 0 is an entry used up).
enum : uint32_t {
  kHead = 0,        // the 20 values from its index: its own group of four and four more groups
  kOpenedHead = 1,  // the 16 values from its index
  kGroup = 2,       // four values
  kSingle = 3,      // one value
};

// Entries are prepended and appended; a walk runs from the front as it was when the walk started to
// the back as it grows, so appended entries are visited in the same walk and prepended ones from the
// next level on. At most 63 entries are ever prepended and 9 appended to the first six.
struct CodingList {
  uint8_t entries[256];
  uint32_t front = 128, back = 128;

  void Append(uint32_t index, uint32_t mode) { entries[back++] = uint8_t(index << 2 | mode); }
  void Prepend(uint32_t index, uint32_t mode) { entries[--front] = uint8_t(index << 2 | mode); }
};

// One walk of the list at one level. code(j) codes value j; when it answers false reading stops at
// once and so does the walk (false).
template <class Code>
bool Walk(CodingList& list, Kivo1BitReader* r, Code code) {
  // A coded group: per member a 1 defers it to the later levels as a single, a 0 codes it now.
  auto group = [&](uint32_t first) {
    for (uint32_t j = first; j < first + 4; ++j) {
      if (Kivo1BrBit(r))
        list.Prepend(j, kSingle);
      else if (!code(j))
        return false;
    }
    return true;
  };
  for (uint32_t i = list.front; i < list.back;) {
    const uint8_t entry = list.entries[i];
    if (entry == 0 || !Kivo1BrBit(r)) {
      ++i;
      continue;
    }
    const uint32_t at = entry >> 2;
    switch (entry & 3) {
      case kHead:  // opens its own group; the entry, now the rest of its 16, reads its bit again
        list.entries[i] = uint8_t((at + 4) << 2 | kOpenedHead);
        if (!group(at)) return false;
        break;
      case kOpenedHead:  // splits into four groups; the first stays here and reads its bit again
        list.entries[i] = uint8_t(at << 2 | kGroup);
        list.Append(at + 4, kGroup);
        list.Append(at + 8, kGroup);
        list.Append(at + 12, kGroup);
        break;
      case kGroup:
        list.entries[i++] = 0;
        if (!group(at)) return false;
        break;
      default:
        list.entries[i++] = 0;
        if (!code(at)) return false;
        break;
    }
  }
  return true;
}

// A coefficient at level b: b magnitude bits above 2^b, then a sign bit (1 negative), in one read.
int16_t ReadLevelValue(Kivo1BitReader* r, uint32_t b) {
  const uint32_t bits = Kivo1BrBits(r, b + 1);
  const int32_t magnitude = int32_t((bits & ((1u << b) - 1)) | 1u << b);
  return int16_t(bits >> b ? -magnitude : magnitude);
}

void ReadDct(int16_t coefs[64], Kivo1BitReader* r) {
  std::memset(coefs + 1, 0, 63 * sizeof(int16_t));
  const uint32_t levels = Kivo1BrBits(r, 4);
  CodingList list;
  for (uint32_t head : {4u, 24u, 44u}) list.Append(head, kHead);
  for (uint32_t single : {1u, 2u, 3u}) list.Append(single, kSingle);
  for (uint32_t b = levels; b-- > 0;) {
    Walk(list, r, [&](uint32_t j) {
      coefs[Kivo1CoefScan[j]] = ReadLevelValue(r, b);
      return true;
    });
  }
}

void ReadResidue(int8_t values[64], Kivo1BitReader* r, uint32_t updateLimit) {
  const uint32_t top = Kivo1BrBits(r, 3);
  CodingList list;
  for (uint32_t head : {4u, 24u, 44u}) list.Append(head, kHead);
  list.Append(0, kGroup);
  uint8_t significant[64];
  uint32_t significantCount = 0, updates = 0;
  const uint32_t stop = updateLimit + 1;
  for (int32_t mask = 1 << top; mask > 0; mask >>= 1) {
    // Refinement of the values significant before this level: a 1 adds mask to the magnitude.
    const uint32_t earlier = significantCount;
    for (uint32_t k = 0; k < earlier; ++k) {
      if (!Kivo1BrBit(r)) continue;
      int8_t& v = values[significant[k]];
      v = int8_t(v < 0 ? v - mask : v + mask);
      if (++updates == stop) return;
    }
    const bool more = Walk(list, r, [&](uint32_t j) {
      values[j] = int8_t(Kivo1BrBit(r) ? -mask : mask);
      significant[significantCount++] = uint8_t(j);
      return ++updates != stop;
    });
    if (!more) return;
  }
}

}  // namespace

void Kivo1ReadDctCoefficients(int16_t coefs[64], Kivo1BitReader* reader) {
  Kivo1BitReader local = *reader;  // a copy the compiler keeps in registers while the block is read
  ReadDct(coefs, &local);
  *reader = local;
}

void Kivo1ReadResidue(int8_t values[64], Kivo1BitReader* reader, uint32_t updateLimit) {
  Kivo1BitReader local = *reader;
  ReadResidue(values, &local, updateLimit);
  *reader = local;
}

void Kivo1ReadResidueBlock(int8_t raster[64], Kivo1BitReader* r, uint32_t updateLimit) {
  int8_t values[64] = {};
  Kivo1ReadResidue(values, r, updateLimit);
  for (int k = 0; k < 64; ++k) raster[Kivo1CoefScan[k]] = values[k];
}

void Kivo1ReadResidueAdd(uint8_t* dst, ptrdiff_t dstPitch, Kivo1BitReader* r, uint32_t updateLimit,
                         const uint8_t* ref, ptrdiff_t refPitch) {
  int8_t raster[64];
  Kivo1ReadResidueBlock(raster, r, updateLimit);
  uint8_t px[64];
  for (int k = 0; k < 64; ++k) px[k] = uint8_t(ref[(k >> 3) * refPitch + (k & 7)] + raster[k]);
  for (int row = 0; row < 8; ++row) std::memcpy(dst + row * dstPitch, px + 8 * row, 8);
}
