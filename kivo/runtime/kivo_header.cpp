/*
 * Turns the first bytes of a video file or memory image into checked values, a usable frame index
 * and a colour matrix. KivoReadHeader fills the KivoOpenParams whose values, extension length and
 * open file KivoReadTables then relies on, so they run in that order. KivoWidenFrameIndex works on
 * the 32-bit words behind the track tables, and its 64-bit result has the ascending offsets
 * KivoPeakSecond needs. The low two bits of an index word are masked off wherever it serves as an
 * offset.
 */
#include "kivo/runtime/kivo_header.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "kivo/runtime/kivo_revision.h"

namespace {

constexpr uint32_t kZipLocalHeader = 0x04034B50;
constexpr uint32_t kZipLocalHeaderBytes = 30;

// The cast of p[3] matters: the bytes promote to int, and a top byte of 0x80 or more shifted by 24
// would reach the sign bit.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }
uint32_t le16(const uint8_t* p) { return p[0] | p[1] << 8; }
int16_t le16s(const uint8_t* p) { return static_cast<int16_t>(le16(p)); }

// Copies bytes, so the target may lie in the raw buffer that holds the 32-bit words, whatever its
// alignment.
void store64(uint64_t* at, uint64_t value) { std::memcpy(at, &value, 8); }

// Default matrices: limited and full range.
constexpr float kLimitedRange[16] = {
    1.5957947f, -0.81347656f, 0, 0,  //
    0, -0.39144897f, 2.0178223f, 0,  //
    -0.87406939f, 0.53178233f, -1.0859107f, 1,  //
    1.1641235f, 1.1641235f, 1.1641235f, 0,
};
// Row 2 is the constant term: -0.703749 is -1.402 * 128 / 255, so a chroma value of 128
// contributes nothing.
constexpr float kFullRange[16] = {
    1.402f, -0.71414f, 0, 0,  //
    0, -0.34413999f, 1.772f, 0,  //
    -0.703749f, 0.53121507f, -0.88947451f, 1,  //
    1, 1, 1, 0,
};

}  // namespace

// Flags 0x05000004 on VK2m give 5 * 4 + 4 + 12 = 36. With both block flags set only the 12 bytes
// count; KivoReadColourBlock must keep the same precedence, or the two disagree on the layout.
uint32_t KivoExtensionLength(uint32_t magic, uint32_t flags) {
  if (!KivoMagicIsKVOk(magic) && !KivoMagicIsVK2iToN(magic)) return 0;
  uint32_t length = (flags >> 24) * 4 + 4;
  if (flags & KIVO_FLAG_FIFTH_PLANE) return length + 12;
  if (flags & KIVO_FLAG_COLOUR_BLOCK) return length + 24;
  return length;
}

// The 48 is the 44-byte header plus one closing index word. One track and 3 entries without
// extension take 48 + (3 + 3) * 4 = 72.
uint64_t KivoFixedPartBytes(uint32_t extensionLength, uint32_t indexEntries, uint32_t trackCount) {
  return extensionLength + 48 + (uint64_t{indexEntries} + 3 * uint64_t{trackCount}) * 4;
}

// Fills the values in stages: an early error leaves width, height and rate unset, so use them only
// after KIVO_ERROR_NONE.
KivoOpenError KivoCheckHeader(const uint8_t header[KivoHeaderBytes], bool readError, KivoHeaderValues* v) {
  v->magic = le32(header);
  v->dataSize = le32(header + 4);
  v->frameCount = le32(header + 8);
  v->largestFrame = le32(header + 12);
  v->indexEntries = le32(header + 16);
  uint32_t width = le32(header + 20), height = le32(header + 24);
  uint32_t numerator = le32(header + 28), denominator = le32(header + 32);
  v->flags = le32(header + 36);
  v->trackCount = le32(header + 40);

  // A top byte of 0x81 marks a bottom-up height; any other negative height fails the size check.
  if (height & 0x80000000) height += 0x7F000000;
  if (!KivoMagicIsKnown(v->magic) || readError) return KIVO_ERROR_NOT_KIVO;
  // Bit 30 goes before the limit check: 0x40000003 counts as 3 tracks.
  v->trackCount &= ~0x40000000u;
  if (v->frameCount == 0) return KIVO_ERROR_NO_FRAMES;
  if (width & 0x80000000) width = 0 - width;
  if (numerator & 0x80000000) {  // both terms stored the other way round
    uint32_t storedNumerator = numerator;
    numerator = denominator;
    denominator = 0 - storedNumerator;
  }
  v->width = width;
  v->height = height;
  v->rateNumerator = numerator;
  v->rateDenominator = denominator;
  // A zero denominator must be caught before the division. The first test also bounds frameCount
  // by the entry count, which keeps later walks over frameCount + 1 words inside the table.
  if (v->indexEntries < v->frameCount || v->indexEntries > KivoMaxIndexEntries || v->trackCount > KivoMaxTracks ||
      width > KivoMaxSide || height > KivoMaxSide || width == 0 || height == 0 ||
      v->largestFrame > KivoMaxFrameBytes || numerator == 0 || denominator == 0 ||
      numerator / denominator > KivoMaxRate)
    return KIVO_ERROR_CORRUPT_HEADER;
  if ((v->flags & (KIVO_FLAG_FIFTH_PLANE | KIVO_FLAG_COLOUR_BLOCK)) && KivoExtensionLength(v->magic, v->flags) == 0)
    return KIVO_ERROR_CORRUPT_HEADER;
  return KIVO_ERROR_NONE;
}

KivoOpenError KivoReadHeader(KivoOpenParams* p) {
  bool readError = false;
  if (p->openFlags & KIVO_OPEN_MEMORY_IMAGE) {
    if (!p->name) return KIVO_ERROR_OPEN_FILE;
    if (p->imageLength != 0 && p->imageLength < KivoHeaderBytes)
      readError = true;
    else
      std::memcpy(p->header, p->name, KivoHeaderBytes);
  } else {
    uint64_t start = (p->openFlags & KIVO_OPEN_FILE_OFFSET) ? p->presetOffset : 0;
    if (p->openFlags & KIVO_OPEN_FILE_HANDLE)
      KivoIoUseDescriptor(&p->io, static_cast<int>(reinterpret_cast<intptr_t>(p->name)));
    else if (!KivoIoOpenName(&p->io, static_cast<const char*>(p->name)))
      return KIVO_ERROR_OPEN_FILE;
    p->io.looping = (p->openFlags & KIVO_OPEN_LOOP_READAHEAD) != 0;
    p->io.fileEnd = ~uint64_t{0};
    for (;;) {
      p->io.startOffset = start;
      size_t got = KivoIoReadAt(&p->io, 0, p->header, KivoHeaderBytes);
      if (got < KivoHeaderBytes) {
        readError = true;
        std::memset(p->header + got, 0, KivoHeaderBytes - got);
      }
      if (got >= 8) p->io.fileEnd = uint64_t{le32(p->header + 4)} + 8;
      // A stored (method 0) ZIP entry in front of the video: skip its local header.
      if (got < KivoHeaderBytes || le32(p->header) != kZipLocalHeader || le16(p->header + 8) != 0) break;
      // A 9-byte entry name without extra field moves the start by 30 + 9 = 39 bytes; the loop
      // then reads again, so several headers in a row are skipped.
      start += kZipLocalHeaderBytes + le16(p->header + 26) + le16(p->header + 28);
    }
    p->videoStart = start;
  }

  KivoHeaderValues& v = p->values;
  if (KivoOpenError error = KivoCheckHeader(p->header, readError, &v); error != KIVO_ERROR_NONE) return error;
  // At most 255 * 4 + 4 + 24 = 1048, the size of p->extension, which bounds both copies below.
  uint32_t e = p->extensionLength = KivoExtensionLength(v.magic, v.flags);
  uint64_t fixedPart = KivoFixedPartBytes(e, v.indexEntries, v.trackCount);

  if (p->openFlags & KIVO_OPEN_MEMORY_IMAGE) {
    if (v.dataSize + 8 < fixedPart || (p->imageLength != 0 && p->imageLength < fixedPart))
      return KIVO_ERROR_CORRUPT_HEADER;
    std::memcpy(p->extension, static_cast<const uint8_t*>(p->name) + KivoHeaderBytes, e);
  } else if (e != 0 && !(p->openFlags & KIVO_OPEN_HEADER_ONLY)) {
    if (KivoIoReadAt(&p->io, KivoHeaderBytes, p->extension, e) < e) return KIVO_ERROR_READ_HEADER;
  }
  return KIVO_ERROR_NONE;
}

KivoOpenError KivoReadTables(KivoOpenParams* p, KivoArena* arena) {
  const KivoHeaderValues& v = p->values;
  // The 264 spare bytes cover up to 127 for alignment, the 44, up to 4 to reach an 8-byte boundary
  // and 8 for the closing 64-bit entry: 183 at most.
  auto* block = static_cast<uint8_t*>(
      KivoArenaAlloc16(arena, uint64_t{v.trackCount} * 12 + uint64_t{v.indexEntries} * 8 + 264));
  if (!block || KivoArenaTakeFailure(arena)) return KIVO_ERROR_OUT_OF_MEMORY;
  // 44 bytes past a 128-byte boundary: the tables lie as they would behind the header, and the
  // 64-bit index, widened in place, starts on the next 8-byte boundary after the tables.
  uint8_t* buffer = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + 127) & ~uintptr_t{127}) + 44;
  uint64_t bytes = uint64_t{v.trackCount} * 12 + (uint64_t{v.indexEntries} + 1) * 4;
  if (KivoIoReadAt(&p->io, KivoHeaderBytes + p->extensionLength, buffer, bytes) < bytes) return KIVO_ERROR_READ_HEADER;
  p->tables = buffer;
  return KIVO_ERROR_NONE;
}

// *dataSize changes only once all sizes have passed, but before the end check, so a second call on
// the same index needs the original value again.
KivoOpenError KivoWidenFrameIndex(const uint8_t* words, uint32_t frameCount, uint32_t largestFrame,
                                  uint64_t* dataSize, uint64_t dataLimit, uint64_t* index64,
                                  uint32_t* largestSize) {
  // Sizes and wraps go first to last; the widened words are then written last to first, so that an
  // index widened in place never overwrites a word before it is read.
  uint64_t carry = 0;
  int64_t largest = 0;
  for (uint32_t n = 0; n < frameCount; ++n) {
    int64_t size = int64_t{le32(words + 4 * (n + 1)) & ~3u} - int64_t{le32(words + 4 * n) & ~3u};
    // From 0xFF000100 to 0x0E000100 the difference is -0xF1000000, and adding 2^32 gives a frame
    // of 0x0F000000. Offsets that are equal or step slightly back come out near 4 GB and fail the
    // limit below.
    if (size <= 0) {  // the offsets wrapped past a multiple of 4 GB (an empty frame counts as a wrap)
      size += int64_t{1} << 32;
      carry += uint64_t{1} << 32;
    }
    if (size > KivoMaxFrameBytes || size > largestFrame) return KIVO_ERROR_BAD_FRAME_SIZE;
    largest = std::max(largest, size);
  }
  if (largestSize) *largestSize = uint32_t(largest);
  uint64_t end = le32(words + 4 * uint64_t{frameCount}) + carry;
  *dataSize += carry;
  if ((end & ~uint64_t{3}) > *dataSize + 8 || (end & ~uint64_t{3}) > dataLimit) return KIVO_ERROR_BAD_FRAME_SIZE;
  store64(index64 + frameCount, end);
  for (uint32_t n = frameCount; n-- > 0;) {
    uint32_t word = le32(words + 4 * n);
    // Undoes the wraps in reverse. Equal offsets were refused above, so a plain greater-than finds
    // the same wraps. Word n + 1 is still intact here: entry n + 1 was written from byte 8 * (n +
    // 1) or later, behind that word's end.
    if ((word & ~3u) > (le32(words + 4 * (n + 1)) & ~3u)) carry -= uint64_t{1} << 32;
    store64(index64 + n, word + carry);
  }
  return KIVO_ERROR_NONE;
}

void KivoPeakSecond(const uint64_t* index, uint32_t frameCount, uint32_t roundedRate, uint64_t* peakBytes,
                    uint32_t* peakStart) {
  auto offset = [index](uint64_t n) { return index[n] & ~uint64_t{3}; };
  uint64_t peak = 0;
  uint32_t start = 0;
  // Every full window of roundedRate frames, the last one (ending with the last frame) included.
  if (frameCount > roundedRate) {
    for (uint32_t j = 0; j + roundedRate <= frameCount; ++j) {
      uint64_t bytes = offset(j + roundedRate) - offset(j);
      // Strictly greater, so the earliest of equal windows is kept.
      if (bytes > peak) {
        peak = bytes;
        start = j;
      }
    }
  }
  if (peak == 0) {
    // Reached when there is no more than one window: 8 frames of 800 bytes in all at rate 30 give
    // 30 * 800 / 8 = 3000. frameCount must not be 0.
    peak = uint64_t{roundedRate} * (offset(frameCount) - offset(0)) / frameCount;
    start = 0;
  }
  *peakBytes = peak;
  *peakStart = start;
}

// Walks the 32-bit words directly, so offsets must rise strictly and a wrap past 4 GB is refused.
// The size test comes first, since the words lie inside the fixed part.
KivoOpenError KivoCheckHeaderOnlyImage(const uint8_t* image, const KivoHeaderValues& v, uint32_t extensionLength) {
  uint64_t fixedPart = KivoFixedPartBytes(extensionLength, v.indexEntries, v.trackCount);
  uint64_t fileSize = v.dataSize + 8;
  if (fileSize < fixedPart) return KIVO_ERROR_CORRUPT_HEADER;
  const uint8_t* words = image + KivoHeaderBytes + extensionLength + 12 * uint64_t{v.trackCount};
  uint32_t previous = 0;
  for (uint32_t n = 0; n <= v.frameCount; ++n) {
    uint32_t offset = le32(words + 4 * uint64_t{n}) & ~3u;
    if ((n == 0 && offset < fixedPart) || (n > 0 && offset <= previous) || offset > fileSize)
      return KIVO_ERROR_BAD_FRAME_SIZE;
    previous = offset;
  }
  return KIVO_ERROR_NONE;
}

// Without a block flag `block` is never read and may be null. The initial fill leaves 0 in every
// element a block does not set.
uint32_t KivoReadColourBlock(uint32_t magic, uint32_t handleFlags, uint32_t headerFlags, const uint8_t* block,
                             KivoColourMatrix* matrix) {
  std::fill(std::begin(matrix->m), std::end(matrix->m), 0.0f);
  if (headerFlags & KIVO_FLAG_FIFTH_PLANE) {
    for (int i = 0; i < 5; ++i) matrix->m[i] = le16s(block + 2 * i) * 3.0518509e-05f;
    matrix->m[5] = le16s(block + 10);
    return 12;
  }
  if (headerFlags & KIVO_FLAG_COLOUR_BLOCK) {
    for (int row = 0; row < 4; ++row)
      for (int column = 0; column < 3; ++column) matrix->m[row * 4 + column] = le16s(block + 2 * (row * 3 + column)) / 4096.0f;
    return 24;
  }
  std::copy_n((handleFlags & KIVO_FLAG_FULL_RANGE) ? kFullRange : kLimitedRange, 16, matrix->m);
  // Only rows 0 and 1 trade places, and only their first three columns.
  if (KivoMagicIsKVOfg(magic))
    for (int column = 0; column < 3; ++column) std::swap(matrix->m[column], matrix->m[4 + column]);
  return 0;
}
