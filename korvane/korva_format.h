// The Korvane file (".krv"): a palettised video of 4 x 4 blocks coded with four trees stored once
// per file, with up to seven sound tracks. Layout: the 104-byte header, a frame-size table (uint32
// per entry), a frame-type table (uint8 per entry), the tree data (padded so that frames start on a
// 512-byte boundary), then one chunk per entry. All numbers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t KorvaTrackCount = 7;
constexpr uint32_t KorvaTreeCount = 4;
constexpr uint32_t KorvaMaxSide = 0x8000;
constexpr uint32_t KorvaMaxFrames = 0x1000000;
constexpr uint32_t KorvaMaxTreeBytes = 0x1000000;
// The longest frame time a file may give, in units of 10 microseconds: one hour.
constexpr uint64_t KorvaMaxFrameTime = 360000000;
// The most bytes one frame's chunk of a track may decode to, whatever the header's words claim.
constexpr uint32_t KorvaMaxTrackChunkBytes = 64 << 20;

struct KorvaFileHeader {
  char magic[4];  // "KRV2" or "KRV4"
  uint32_t width;
  uint32_t height;      // rows stored per frame
  uint32_t frameCount;  // the ring frame not counted
  int32_t frameRate;    // > 0 milliseconds per frame; < 0 minus the frame time in 10 us; 0 unpaced
  uint32_t flags;       // KORVA_FLAG_...
  uint32_t largestAudioChunk[KorvaTrackCount];  // largest decoded chunk of each track in bytes
  uint32_t treeDataSize;  // bytes from the end of the frame-type table to the first frame
  uint32_t treeSize[KorvaTreeCount];  // bytes of each video tree's node array, 4 per node
  uint32_t audioRate[KorvaTrackCount];  // rate words (KORVA_RATE_...); 0 = no track
  uint32_t reserved;
};
static_assert(sizeof(KorvaFileHeader) == 104);
static_assert(offsetof(KorvaFileHeader, width) == 4);
static_assert(offsetof(KorvaFileHeader, frameRate) == 16);
static_assert(offsetof(KorvaFileHeader, largestAudioChunk) == 24);
static_assert(offsetof(KorvaFileHeader, treeDataSize) == 52);
static_assert(offsetof(KorvaFileHeader, treeSize) == 56);
static_assert(offsetof(KorvaFileHeader, audioRate) == 72);
static_assert(offsetof(KorvaFileHeader, reserved) == 100);

// Header flags.
constexpr uint32_t KORVA_FLAG_RING_FRAME = 0x1;  // one more table entry: the frame leading from the last back to the first
constexpr uint32_t KORVA_FLAG_INTERLACED = 0x2;  // each stored row is shown on every other display row
constexpr uint32_t KORVA_FLAG_DOUBLED = 0x4;     // each stored row is shown twice

// Bits of a track's rate word above the sample rate (bits 0-23).
constexpr uint32_t KORVA_RATE_HZ_MASK = 0xFFFFFF;
constexpr uint32_t KORVA_RATE_KIVO = 0x4000000;        // main-format audio packets (the decoder's variant flag)
constexpr uint32_t KORVA_RATE_KIVO_OTHER = 0x8000000;  // main-format audio packets, the other variant
constexpr uint32_t KORVA_RATE_STEREO = 0x10000000;
constexpr uint32_t KORVA_RATE_16BIT = 0x20000000;
constexpr uint32_t KORVA_RATE_OWN_CODEC = 0x40000000;
constexpr uint32_t KORVA_RATE_COMPRESSED = 0x80000000;  // each chunk carries its decoded size

// Frame-size entries: the chunk length in bits 2-31, bit 0 a key frame, bit 1 always clear.
constexpr uint32_t KORVA_SIZE_KEY_FRAME = 0x1;
constexpr uint32_t KORVA_SIZE_MASK = ~uint32_t(3);

// Frame-type bits: a palette chunk first, then a sound chunk for each track i with bit 1 + i.
constexpr uint8_t KORVA_TYPE_PALETTE = 0x1;
constexpr uint8_t KorvaTypeTrackBit(uint32_t track) { return uint8_t(2u << track); }

// Bits 0-1 of a block type word; bits 2-7 hold the run index, bits 8-15 the colour of solid blocks.
enum KorvaBlockType : uint32_t {
  KORVA_BLOCK_TWO_COLOUR = 0,  // a colour pair (tree 1) and a 16-bit pattern (tree 0)
  KORVA_BLOCK_FULL = 1,        // pixel pairs from tree 2, by the run's full mode
  KORVA_BLOCK_SKIP = 2,        // keeps the previous frame's pixels
  KORVA_BLOCK_SOLID = 3,       // all 16 pixels take the type word's colour
};

// How the blocks of a full run are coded ("KRV2" files know only the first).
enum KorvaFullMode : uint32_t {
  KORVA_FULL_PIXELS = 0,     // 8 values: per row the pair of pixels 2, 3 and then of pixels 0, 1
  KORVA_FULL_ROW_PAIRS = 1,  // 4 values: rows 0 and 1 alike, rows 2 and 3 alike
  KORVA_FULL_QUADS = 2,      // 2 values: one colour per 2 x 2 quarter
};

// Blocks of a run of index r: r + 1 up to 59, then 128, 256, 512, 1024 and 2048.
constexpr uint32_t KorvaRunLength(uint32_t runIndex) {
  return runIndex < 59 ? runIndex + 1 : 128u << (runIndex - 59);
}

// Where decoded video goes: the top-left pixel of the caller's 8-bit picture, rows running down.
struct KorvaBlitTarget {
  uint8_t* pixels;
  uint32_t pitch;
  uint32_t blocksWide;  // width / 4, rounded down
  uint32_t blocksHigh;  // height / 4, rounded down
  uint32_t isVersion4;  // the magic is "KRV4"
};

// What the reader makes of a header: whether it may be opened and, if so, its revision.
enum class KorvaHeaderCheck {
  Ok,
  BadMagic,
  BadFrameCount,
  BadSize,
  BadTreeSize,
  BadFrameRate,
};

KorvaHeaderCheck KorvaCheckHeader(const KorvaFileHeader& header);
// The message of a check's result for the user ("" for Ok).
const char* KorvaHeaderCheckText(KorvaHeaderCheck check);
// A rate word's frame time in units of 10 microseconds: its absolute value when negative, else
// milliseconds times 100; 0 plays as fast as possible.
uint64_t KorvaFrameTimeOf(int32_t frameRate);
// True for "KRV4", false for "KRV2" (and anything else).
bool KorvaIsVersion4(const KorvaFileHeader& header);
// Frame-table entries: the frame count, plus one with a ring frame.
uint32_t KorvaTableEntries(const KorvaFileHeader& header);
