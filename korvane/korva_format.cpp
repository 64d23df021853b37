/*
 * Judges a file header by its own fields and derives a few values from it. KorvaCheckHeader
 * returns at the first failing test, so its order decides which message KorvaHeaderCheckText gives
 * for a header with several faults.
 */
#include "korvane/korva_format.h"

#include <cstring>

KorvaHeaderCheck KorvaCheckHeader(const KorvaFileHeader& header) {
  if (std::memcmp(header.magic, "KRV2", 4) != 0 && std::memcmp(header.magic, "KRV4", 4) != 0)
    return KorvaHeaderCheck::BadMagic;
  if (header.frameCount < 1 || header.frameCount > KorvaMaxFrames) return KorvaHeaderCheck::BadFrameCount;
  if (header.width < 1 || header.width > KorvaMaxSide || header.height < 1 || header.height > KorvaMaxSide)
    return KorvaHeaderCheck::BadSize;
  if (header.treeDataSize > KorvaMaxTreeBytes) return KorvaHeaderCheck::BadTreeSize;
  for (uint32_t size : header.treeSize)
    if (size > KorvaMaxTreeBytes) return KorvaHeaderCheck::BadTreeSize;
  // The limit applies to the derived time, not the raw word: 3600000 milliseconds gives 360000000
  // units and passes, 3600001 gives 360000100 and fails.
  if (KorvaFrameTimeOf(header.frameRate) > KorvaMaxFrameTime) return KorvaHeaderCheck::BadFrameRate;
  return KorvaHeaderCheck::Ok;
}

const char* KorvaHeaderCheckText(KorvaHeaderCheck check) {
  switch (check) {
    case KorvaHeaderCheck::Ok:
      return "";
    case KorvaHeaderCheck::BadMagic:
      return "Input file isn't a Korvane file.";
    case KorvaHeaderCheck::BadFrameCount:
      return "The Korvane file has a bad frame count.";
    case KorvaHeaderCheck::BadSize:
      return "The Korvane file has a bad picture size.";
    case KorvaHeaderCheck::BadTreeSize:
      return "The Korvane file has bad tree sizes.";
    case KorvaHeaderCheck::BadFrameRate:
      return "The Korvane file has a bad frame rate.";
  }
  return "";
}

uint64_t KorvaFrameTimeOf(int32_t frameRate) {
  // Widening before the negation keeps the lowest int32 value from overflowing; 40 gives 4000, and
  // so does -4000.
  return frameRate < 0 ? uint64_t(-int64_t(frameRate)) : uint64_t(frameRate) * 100;
}

bool KorvaIsVersion4(const KorvaFileHeader& header) { return std::memcmp(header.magic, "KRV4", 4) == 0; }

uint32_t KorvaTableEntries(const KorvaFileHeader& header) {
  return header.frameCount + (header.flags & KORVA_FLAG_RING_FRAME ? 1 : 0);
}
