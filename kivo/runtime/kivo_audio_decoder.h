// Audio decoder of the main format: turns the blocks of one sound track into 16-bit PCM.
//
// A block holds quantised transform coefficients in up to 25 frequency bands, each band with its own
// scale. Three codings exist, chosen by the flags at initialisation:
//   0                       FFT coding: the channels of a block are interleaved and transformed as
//                           one real signal (inverse real FFT);
//   KIVO_AUDIO_DCT          DCT coding: each channel transformed by itself (inverse DCT);
//   KIVO_AUDIO_GROUPED_SIGNS DCT coding whose runs hold all magnitudes before their signs.
// Each block is cross-faded over its first sixteenth with the held-back end of the previous one.
#pragma once

#include <cstdint>

enum : uint32_t {
  KIVO_AUDIO_DCT = 0x1,
  KIVO_AUDIO_GROUPED_SIGNS = 0x4,  // implies KIVO_AUDIO_DCT
};

// The caller's output ring, updated by each call.
struct KivoAudioOutRing {
  uint8_t* write;     // write position; wraps from end to start
  uint8_t* start;
  uint8_t* end;
  uint32_t room;      // in: bytes accepted at the write position (wrapping); out: bytes written
  uint32_t skip;      // bytes of output still to be discarded before anything is written
  uint32_t produced;  // out: bytes this call produced, discarded ones included
};

// The next block of a track's packet data and the end of that data. The decoder may read up to
// KIVO_AUDIO_READ_SLACK bytes past end: the caller's data must be followed by that many readable bytes.
struct KivoAudioBlockCursor {
  const uint8_t* next;
  const uint8_t* end;
};

constexpr uint32_t KIVO_AUDIO_READ_SLACK = 72;

// The 160-byte header of a decoder; the overlap store follows it in the caller's memory.
struct KivoAudioDecoder {
  uint8_t* overlapStore;     // the last overlapBytes of the previous block's output
  uint32_t transformLength;  // N per channel for DCT coding, channels x N for FFT coding
  float scale;               // 2 / sqrt(transformLength)
  uint32_t blockBytes;       // 16-bit output bytes of one whole transform
  uint32_t overlapBytes;     // channels x N / 8
  uint32_t crossFadeShift;   // log2(overlapBytes / 2), 0 turns the cross-fade off
  uint32_t channels;         // 1 or 2 for DCT coding, 1 for FFT coding
  uint32_t reset;            // 1: the next block is not cross-faded
  uint32_t bandCount;        // 0 to 25
  uint32_t flags;
  uint32_t recordSize;
  uint32_t bandEdges[26];    // bandCount + 1 edges in coefficient pairs
  uint8_t reserved[160 - 8 - 10 * 4 - 26 * 4];
};
static_assert(sizeof(KivoAudioDecoder) == 160);

// Bytes the caller allocates for a decoder of this rate and channel count (16-byte aligned memory).
uint32_t KivoAudioDecoderSize(uint32_t sampleRate, uint32_t channels);

// Initialises a decoder in memory; null when the transform would exceed 4096 points or the channel
// count cannot be coded (0, or more than two with DCT coding).
KivoAudioDecoder* KivoAudioInitDecoder(void* memory, uint32_t sampleRate, uint32_t channels, uint32_t flags);

// Decodes the block at the cursor, appends its output to the ring and moves the cursor past the block.
// Returns the bytes produced (ring->produced); 0 when the cursor is at or past the end of the data.
uint32_t KivoAudioDecodePacket(KivoAudioDecoder* decoder, KivoAudioOutRing* ring, KivoAudioBlockCursor* cursor);

// Bytes of one whole transform output; a block appends this less the overlap bytes.
uint32_t KivoAudioBlockBytes(const KivoAudioDecoder* decoder);

// The coded blocks from `from` to `to` as the decoder reads them, up to KIVO_AUDIO_READ_SLACK bytes
// past their end: in place when that many readable bytes follow them (before `readableEnd`; null:
// always), else from a copy followed by zeros. The cursor is empty when the copy cannot be made.
class KivoAudioBlocks {
 public:
  KivoAudioBlocks(const uint8_t* from, const uint8_t* to, const uint8_t* readableEnd);
  ~KivoAudioBlocks();
  KivoAudioBlocks(const KivoAudioBlocks&) = delete;
  KivoAudioBlocks& operator=(const KivoAudioBlocks&) = delete;
  KivoAudioBlockCursor cursor;

 private:
  uint8_t* copy_ = nullptr;
};

// Decodes the blocks at the cursor back to back into the ring, from its write position for at most
// ring->room bytes, until a block brings the output to `wanted` bytes or the blocks end. Returns the
// bytes that count (what the blocks wrote, no more than was wanted), also left in ring->room; the
// ring's write position follows what was written.
uint32_t KivoAudioDecodeBlocks(KivoAudioDecoder* decoder, KivoAudioBlockCursor* cursor, KivoAudioOutRing* ring,
                               uint32_t wanted);

// The next block starts without cross-fade (after a seek). Null does nothing.
void KivoAudioMarkReset(KivoAudioDecoder* decoder);
