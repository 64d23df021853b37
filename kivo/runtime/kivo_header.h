// Reading and checking what precedes the frames of a main-format file: the 44-byte header (behind any
// stored ZIP entry headers), the header extension, the three sound-track tables and the frame index,
// which is widened to 64-bit offsets for files beyond 4 GB. Every failed check ends the open with one
// of the KivoOpenError codes.
#pragma once

#include <cstdint>

#include "kivo/runtime/kivo_open.h"

constexpr uint32_t KivoHeaderBytes = 44;
constexpr uint32_t KivoMaxIndexEntries = 1000000;
constexpr uint32_t KivoMaxTracks = 256;
constexpr uint32_t KivoMaxSide = 16384;
constexpr uint32_t KivoMaxFrameBytes = 0x10000000;
constexpr uint32_t KivoMaxRate = 10000;
// Largest header extension: 255 words, the marker word and the 24-byte colour block.
constexpr uint32_t KivoMaxExtension = 255 * 4 + 4 + 24;
constexpr uint32_t KivoMaxPresetTracks = 32;

// Header values after the checks.
struct KivoHeaderValues {
  uint32_t magic;
  uint64_t dataSize;  // the size field: file size less 8
  uint32_t frameCount, largestFrame, indexEntries;
  uint32_t width, height;
  uint32_t rateNumerator, rateDenominator;
  uint32_t flags;
  uint32_t trackCount;
};

// What the open steps hand each other.
struct KivoOpenParams {
  uint64_t presetOffset;
  uint64_t presetIoBufferSize;
  int32_t presetRateNumerator, presetRateDenominator;
  int32_t presetSimulatedRate;
  uint32_t presetTrackCount;
  uint32_t presetTrackIds[KivoMaxPresetTracks];

  const void* name;
  uint64_t imageLength;  // 0: unknown
  uint32_t openFlags;
  uint64_t videoStart;  // preset offset plus skipped ZIP headers
  uint64_t decoderStateSize;
  const uint8_t* tables;  // track tables and then the 32-bit index, as read
  uint32_t mergedFlags;
  uint32_t extensionLength;  // E
  uint32_t roundedRate;
  uint32_t gpuMode;
  uint8_t header[KivoHeaderBytes];
  KivoHeaderValues values;
  uint8_t extension[KivoMaxExtension];
  KivoSliceLayout slices;
  uint32_t sliceLimits[KivoSliceLimitEntries];  // all 0xFFFFFFFF when the file has none
  uint32_t sliceLimitBytes;                     // extension bytes the limit table took
  KivoIoState io;
};

// Header-extension length E of a revision and flags word.
uint32_t KivoExtensionLength(uint32_t magic, uint32_t flags);
// Bytes before the first frame: header, extension, tables and index.
uint64_t KivoFixedPartBytes(uint32_t extensionLength, uint32_t indexEntries, uint32_t trackCount);
// Opens the file (unless a memory image), skips stored ZIP entry headers, checks the header values and
// reads the extension. On success the file stays open in params->io.
KivoOpenError KivoReadHeader(KivoOpenParams* params);
// Checks the header bytes alone, in the order of the open; `readError` when fewer than 44 came.
KivoOpenError KivoCheckHeader(const uint8_t header[KivoHeaderBytes], bool readError, KivoHeaderValues* values);
// Reads the track tables and the 32-bit index of a file into an arena buffer with room for the
// 64-bit index behind the tables (params->tables).
KivoOpenError KivoReadTables(KivoOpenParams* params, KivoArena* arena);

// Widens the frameCount + 1 words of a 32-bit index to 64-bit offsets and checks every frame size.
// `index64` may overlap `words` at the same or a higher address. *dataSize grows by 2^32 for each wrap;
// the end of the last frame may not lie beyond *dataSize + 8 nor beyond `dataLimit`. `largestSize`, when
// given, receives the largest frame size of the index.
KivoOpenError KivoWidenFrameIndex(const uint8_t* words, uint32_t frameCount, uint32_t largestFrame,
                                  uint64_t* dataSize, uint64_t dataLimit, uint64_t* index64,
                                  uint32_t* largestSize = nullptr);
// The busiest run of `roundedRate` consecutive frames: its bytes and its first frame.
void KivoPeakSecond(const uint64_t* index, uint32_t frameCount, uint32_t roundedRate, uint64_t* peakBytes,
                    uint32_t* peakStart);
// The check of a whole file in memory opened for its header only.
KivoOpenError KivoCheckHeaderOnlyImage(const uint8_t* image, const KivoHeaderValues& values, uint32_t extensionLength);
// Fills the colour matrix from the HDR or colour block at `block`, or with the default matrix, and
// returns the bytes of the block (0, 12 or 24).
uint32_t KivoReadColourBlock(uint32_t magic, uint32_t handleFlags, uint32_t headerFlags, const uint8_t* block,
                             KivoColourMatrix* matrix);
