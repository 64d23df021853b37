/*
 * Cuts a frame into horizontal slices for threads to decode, hands the slices out and reads their
 * size limits. Kivo2SliceLayout has to run first: it fills the layout and zeroes the counter that
 * KivoClaimWork then advances, and Kivo2ReadSliceLimits takes its slice count from the same
 * layout. The clamp for motion coordinates shares no state with the rest.
 */
#include "kivo/runtime/kivo_slice_layout.h"

#include <algorithm>
#include <cstring>

#include "kivo/runtime/kivo_revision.h"
#include "platform/atomics.h"

namespace {

constexpr uint32_t roundDown32(uint32_t v) { return v & ~31u; }

// Slices of about equal height in whole 32-row bands, the last one ending at the aligned height.
void splitEvenly(uint32_t count, uint32_t alignedHeight, KivoSliceLayout* layout) {
  layout->sliceCount = count;
  uint32_t end = 0;
  for (uint32_t i = 0, left = count; i + 1 < count; ++i, --left) {
    // The remaining bands over the remaining slices, rounded up, so the taller slices come first:
    // 1088 rows in 4 slices give 288, 288, 256 and 256. With fewer bands than slices the last ones
    // are empty: 128 rows in 8 slices end at 32, 64, 96 and then five times at 128.
    end += roundDown32((left * 32 + alignedHeight - end - 1) / left);
    layout->sliceEnds[i] = end;
  }
  layout->sliceEnds[count - 1] = alignedHeight;
}

}  // namespace

void Kivo2SliceLayout(uint32_t magic, uint32_t flags, uint32_t width, uint32_t height, KivoSliceLayout* layout) {
  std::memset(layout, 0, sizeof *layout);
  if (!KivoMagicIsSecondGen(magic)) {
    layout->sliceCount = 2;  // the two pieces of a first-generation frame
    return;
  }
  layout->rowSizeWord = (width + 31) / 32 * 4 + 4;
  uint32_t alignedHeight = (height + 31) & ~31u;
  if (magic == KivoMagic("VK2f")) {
    layout->sliceCount = 2;
    layout->sliceEnds[0] = roundDown32((height + 32) / 2);
    layout->sliceEnds[1] = height;
  } else if (height < 97) {
    layout->sliceCount = 1;
    layout->sliceEnds[0] = alignedHeight;
  } else if (magic == KivoMagic("VK2g")) {
    layout->sliceCount = 2;
    layout->sliceEnds[0] = roundDown32(alignedHeight / 2);
    layout->sliceEnds[1] = alignedHeight;
  } else {
    static constexpr uint32_t counts[4] = {2, 3, 4, 8};
    splitEvenly(counts[flags & 3], alignedHeight, layout);
  }
}

uint32_t KivoClaimWork(KivoSliceLayout* layout, uint32_t part, uint32_t of) {
  uint32_t count = layout->sliceCount;
  uint32_t claim = of ? static_cast<uint32_t>((uint64_t{part} * count + of - 1) / of) : count;
  claim = std::max(claim, 1u);
  uint32_t first = qxAtomicAdd32(&layout->claimCounter, claim);
  if (first >= count) return 0;
  // A claim is at least 1, so the result is nonzero even for slice 0; with at most 8 slices, the
  // first one fits the low 4 bits.
  return first | std::min(claim, count - first) << 4;
}

int32_t Kivo2ClampCoord(int32_t value, int32_t limit) {
  bool odd = value & 1;
  int32_t lo = odd ? 5 : 0, hi = odd ? 42 : 32;
  // One unsigned comparison catches both ends, as a value below lo wraps to a huge number. With
  // limit 100, 81 gives 76 > 58 and becomes 63.
  if (static_cast<uint32_t>(value) - static_cast<uint32_t>(lo) > static_cast<uint32_t>(limit - hi))
    return value < lo ? lo : limit - hi + lo;
  return value;
}

uint32_t Kivo2ReadSliceLimits(uint32_t table[KivoSliceLimitEntries], const uint8_t* extension, uint32_t length,
                              bool alpha, bool fifthPlane, const KivoSliceLayout* layout) {
  std::fill(table, table + KivoSliceLimitEntries, 0xFFFFFFFFu);
  uint32_t slices = layout->sliceCount;
  uint32_t planes[5] = {0, 1, 2};
  uint32_t planeCount = 3;
  if (alpha) planes[planeCount++] = 3;
  if (fifthPlane) planes[planeCount++] = 4;
  // The 16-bit values padded to 4 bytes, plus the leading word and the end mark: 4 planes and 3
  // slices take 24 + 8 = 32 bytes.
  uint32_t tail = ((2 * planeCount * slices + 3) & ~3u) + 8;
  if (length < tail || std::memcmp(extension + length - 4, "ACMX", 4) != 0) return 0;
  const uint8_t* p = extension + length - tail;
  if (p[0] != 0 || p[1] != slices || p[2] != planeCount || p[3] != 5) return 0;
  p += 4;
  for (uint32_t s = 0; s < slices; ++s) {
    for (uint32_t i = 0; i < planeCount; ++i, p += 2) {
      uint32_t value = p[0] | p[1] << 8;
      if (value != 0xFFFF) table[planes[i] * KivoSliceLimitSlots + s] = value * 32;
    }
  }
  return tail;
}
