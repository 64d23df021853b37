// Byte layout of a main-format file (".kvo", ".kv2") as the compressor writes it: the 44-byte header,
// the header extension, the three sound-track tables and the frame index, written once when the file
// is created and rewritten in place at every checkpoint and at close, so that a growing file stays
// playable. Frames follow the index; KivoCompAppendFrame lays one out for callers that have the coded
// bytes at hand.
//
// The writer refuses every value that the run-time library would refuse on open, so no tool can
// produce a file that does not open.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Bits of the flags word at offset 36 that come from the compressor's flags.
constexpr uint32_t KivoCompFlagHdr = 0x4;             // HDR extra plane and the 12-byte HDR block
constexpr uint32_t KivoCompFlagFullRange = 0x10;      // planes hold full-range colour
constexpr uint32_t KivoCompFlagColorBlock = 0x10000;  // 24-byte colour block (unless HDR)
constexpr uint32_t KivoCompFlagGray = 0x20000;        // no chroma planes (first generation)
constexpr uint32_t KivoCompFlagSound2 = 0x40000;      // sound coding 2 (second generation)
constexpr uint32_t KivoCompFlagAlpha = 0x100000;      // alpha plane
constexpr uint32_t KivoCompFileFlagsMask = 0x170014;  // the only compressor flags that reach the file

constexpr uint32_t KivoCompHeaderBytes = 44;
constexpr uint32_t KivoCompExtensionMarker = 0x87EA0B00;
constexpr uint32_t KivoCompIndexKeyBit = 1;

// Limits of a file the run-time library opens.
constexpr uint32_t KivoCompMaxIndexFrames = 1000000;
constexpr uint32_t KivoCompMaxTracks = 256;
constexpr uint32_t KivoCompMaxSide = 16384;
constexpr uint32_t KivoCompMaxRate = 10000;
constexpr uint32_t KivoCompMaxFrameBytes = 0x10000000;
constexpr uint32_t KivoCompMaxText = 1020;

// Per-slice plane sizes: five planes (Y, chroma 1, chroma 2, alpha, HDR) of 13 slots each.
constexpr uint32_t KivoCompPlaneCount = 5;
constexpr uint32_t KivoCompSliceSlots = 13;

enum KivoCompLayoutError : int {
  KivoCompLayoutOk = 0,
  KivoCompLayoutWriteFailed,
  KivoCompLayoutBadSize,
  KivoCompLayoutBadFrameCount,
  KivoCompLayoutTooManyTracks,
  KivoCompLayoutZeroRateTerm,
  KivoCompLayoutRateTooHigh,
  KivoCompLayoutRateTooLarge,
  KivoCompLayoutTextTooLong,
  KivoCompLayoutNoExtension,
  KivoCompLayoutIndexTooSmall,
  KivoCompLayoutNoHeader,
  KivoCompLayoutChanged,
  KivoCompLayoutIndexFull,
  KivoCompLayoutFrameTooLarge,
  KivoCompLayoutBadPackets,
  KivoCompLayoutBadTrackFormat,
  KivoCompLayoutEmptyFrame,
};

// The message for an error code.
const char* KivoCompLayoutErrorText(KivoCompLayoutError error);

// One row of the HDR tone table: chroma scales and offsets of the Ct and Cp planes.
struct KivoHdrToneRow {
  float scaleT, scaleP, offsetT, offsetP;
};

// The 1002-row tone table; row N / 10 + 1 belongs to a maximum brightness of N nits (80 to 10000).
constexpr uint32_t KivoHdrToneRows = 1002;
const KivoHdrToneRow* KivoHdrToneTable();
// The row for a maximum brightness, clamped to 80 .. 10000 nits.
KivoHdrToneRow KivoHdrToneRowFor(uint32_t maxNits);

// PQ code (SMPTE ST 2084 inverse EOTF) of a linear value 0 .. 1 (1 = 10000 nits).
double KivoCompPqCode(double linear);

// The HDR block of the header extension, six 16-bit values in file order.
struct KivoCompHdrBlock {
  uint16_t pqCode;     // PQ code of the maximum brightness x 0.5 in units of 1/32767
  uint16_t invScaleT;  // 1 / s_t in units of 1/32767
  uint16_t invScaleP;  // 1 / s_p
  int16_t offsetT;     // -o_t / s_t in units of 1/32767
  int16_t offsetP;     // -o_p / s_p
  uint16_t maxNits;
};

// The HDR block for a maximum brightness in nits (clamped to 80 .. 10000) and its tone-table row.
KivoCompHdrBlock KivoCompMakeHdrBlock(uint32_t maxNits);

// One entry of each of the three sound-track tables.
struct KivoCompTrackEntry {
  uint32_t largestDecoded;  // largest decoded sound bytes one audio packet of the track carries
  uint32_t rateWord;        // sample rate in bits 0-15 and the format bits
  uint32_t id;
};

// Everything the layout writer needs of a compressor. The caller sets the fields of the first group
// before KivoCompWriteHeader and keeps them unchanged afterwards; the second group may change between
// rewrites (only the alpha plane may be dropped from the flags); the third group KivoCompWriteHeader
// and KivoCompAppendFrame keep, and a caller that writes its frames itself keeps it up to date.
struct KivoCompLayout {
  int32_t version = 0;  // format version: below 200 first generation, 200 and more second
  uint32_t width = 0, height = 0;
  uint32_t rateNumerator = 0, rateDenominator = 0;  // already reduced by their divisor
  uint32_t indexFrames = 0;                         // total frames the file is laid out for
  uint32_t sliceCode = 0;                           // 0 .. 3: 2, 3, 4, 8 slices (version 200 and more)
  std::span<const uint8_t> text;                    // user text, at most 1020 bytes
  KivoCompHdrBlock hdrBlock{};                      // written with KivoCompFlagHdr
  std::array<uint8_t, 24> colorBlock{};             // written with KivoCompFlagColorBlock and no HDR
  std::span<KivoCompTrackEntry> tracks;             // one per sound track, in track order
  std::span<uint32_t> frameIndex;                   // indexFrames + 1 entries, as they go to the file

  uint32_t flags = 0;  // compressor flags; bits outside KivoCompFileFlagsMask never reach the file
  // Largest bytes per plane and slice over the frames so far, plane-major (plane * 13 + slice).
  std::array<uint32_t, KivoCompPlaneCount * KivoCompSliceSlots> sliceMaxBytes{};

  uint64_t fileSize = 0;  // size of the file after the last frame
  uint32_t framesWritten = 0;
  uint32_t largestFrame = 0;  // bytes of the largest frame, audio packets and video together
  uint32_t writtenFlagsWord = 0;  // flags word as the header was first written
  uint64_t sliceTablePos = 0;
  uint32_t sliceTableReserved = 0;  // bytes the slice table reserves (T + 8), or 0
  uint64_t trackTablePos = 0;
  uint64_t dataStart = 0;  // where the first frame begins, right after the frame index
};

// Where the layout's bytes go: a positional write that answers false on failure. Writes never move
// a file's own position, so a rewrite leaves a caller's write position alone.
struct KivoCompSink {
  void* context;
  bool (*writeAt)(void* context, uint64_t offset, const uint8_t* bytes, size_t count);
};

// A sink over an open POSIX file descriptor (pwrite).
KivoCompSink KivoCompFileSink(int fd);
// A sink over a growing memory image; gaps are filled with zero bytes.
KivoCompSink KivoCompMemorySink(std::vector<uint8_t>* image);

// The index entry of a frame starting at a file offset: the offset modulo 2^32 with the key bit.
constexpr uint32_t KivoCompIndexEntry(uint64_t offset, bool key) {
  return static_cast<uint32_t>(offset) | (key ? KivoCompIndexKeyBit : 0);
}

// Refusals of the values fixed at open: the run-time library's limits for size, frame count, track
// count, rate, text, extension flags and track rate words.
KivoCompLayoutError KivoCompCheckLayout(const KivoCompLayout* layout);

// Reserved byte size of the slice table with its table word and "ACMX" for the layout's current
// flags, or 0 when the file has none (below version 200, or too little room beside the user text).
uint32_t KivoCompSliceTableSize(const KivoCompLayout* layout);

// Writes header, header extension (slice table values 0xFFFF), track tables and an all-zero frame
// index from offset 0, and notes where the slice table, the track tables and the frames begin.
// Nothing is written when the layout is refused.
KivoCompLayoutError KivoCompWriteHeader(KivoCompLayout* layout, KivoCompSink sink);

// The checkpoint and close rewrite: file size, frames written, largest frame, flags word, the three
// tables, the whole frame index and the slice table with the measured maxima. Frame data is left
// alone. Nothing is written when the state would make a file that does not open. The counts at offset
// 4 are written last, so a file whose rewrite was cut short still opens as it did before.
KivoCompLayoutError KivoCompRewriteHeader(KivoCompLayout* layout, KivoCompSink sink);

// One audio packet of a frame. A packet with neither decoded bytes nor blocks is the empty packet.
struct KivoCompAudioPacket {
  uint32_t decodedBytes;
  std::span<const uint8_t> blocks;  // coded sound blocks
};

// Writes the next frame at the end of the file: one audio packet per track (an empty span gives
// empty packets for every track), then the video data, each padded with zero bytes to whole 32-bit
// words; sets its index entry and the end entry after it, raises the largest frame and the tracks'
// largest decoded sizes. The header is only brought up to date by KivoCompRewriteHeader.
KivoCompLayoutError KivoCompAppendFrame(KivoCompLayout* layout, KivoCompSink sink,
                                        std::span<const KivoCompAudioPacket> audio,
                                        std::span<const uint8_t> video, bool key);
