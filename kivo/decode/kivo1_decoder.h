// The first-generation frame decoder (revisions "KVOf", "KVOg", "KVOh", "KVOi", "KVOk"). A frame's
// video data holds, in 32-bit little-endian words: the alpha part when the file has alpha (a size word
// and the alpha plane's stream), the luma part (a size word, except with KIVO_FLAG_OLD_FIRST_GEN, then
// the luma stream) and the two chroma streams back to back. Each plane is rows of 8x8 blocks of ten
// kinds, whose values come from the nine bundles refilled at the start of every block row.
//
// The decoder writes the buffer after the current one and predicts from the current one. Its state,
// made once per open file, holds the plane sizes from the file header and two sets of bundle buffers:
// one for the luma piece (or a whole frame in one call), one for the chroma-and-alpha piece, so the
// two pieces of a frame may run on two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kivo/decode/kivo1_bundles.h"
#include "kivo/runtime/kivo_frame_buffer.h"

// The bundle buffers of one plane decode; every buffer is zeroed at the start of each plane, so values
// taken from drained or closed bundles are the same on every call.
struct Kivo1BundleBuffers {
  uint8_t* buffer[kKivo1BundleCount];
  uint64_t bytes[kKivo1BundleCount];  // usable bytes of each, at least the Kivo1BundleSizes minimum
};

struct Kivo1DecoderState {
  uint32_t lumaWidth, lumaHeight;      // picture size rounded up to 8
  uint32_t chromaWidth, chromaHeight;  // half the picture size (rounded up), rounded up to 8
  Kivo1BundleSizeSet sizes;            // for the width rounded up to 16
  Kivo1BundleBuffers pieces[2];        // 0: luma (or everything in one call); 1: chroma and alpha
};

// Bytes of state for a picture size (1 to 16384 each way), 0 for a size outside that.
size_t Kivo1DecoderSize(uint32_t width, uint32_t height);
// Lays out the state in memory of Kivo1DecoderSize bytes (64-byte aligned); false for a bad size.
bool Kivo1InitDecoder(void* memory, uint32_t width, uint32_t height);

// First-generation decode flags (the handle's flags less what the dispatch changes).
inline constexpr uint32_t kKivo1SkipLuma = 0x200;
inline constexpr uint32_t kKivo1OldBitStream = 0x8000;  // KIVO_FLAG_OLD_FIRST_GEN: "KVOf" to "KVOh"
inline constexpr uint32_t kKivo1SkipChroma = 0x20000;
inline constexpr uint32_t kKivo1Alpha = 0x100000;  // decode flag and header flag

// Decodes the planes the decode flags ask for from the video data [video, end) into the buffer after
// the current one. With the old bit stream and luma skipped, the luma stream is still walked (read
// without storing) to find where chroma starts, so the chroma piece decodes as in one call. Bad data
// never reads or writes outside the data and the planes; it gives unspecified but repeatable pixels.
void Kivo1DecodeFrame(Kivo1DecoderState* state, const KivoFrameBufferDesc* buffers, const uint8_t* video,
                      const uint8_t* end, uint32_t decodeFlags, uint32_t headerFlags, uint32_t magic);

// One plane: destination and reference (the previous frame's plane), each with its own pitch. A null
// destination walks the stream without storing anything (the reference pitch still decides which
// motion references are accepted, and with them how the stream is read).
struct Kivo1PlaneTarget {
  uint8_t* dst;
  ptrdiff_t dstPitch;
  const uint8_t* ref;
  ptrdiff_t refPitch;
  uint32_t width, height;  // multiples of 8
};

// Decodes one plane whose stream starts `start` bytes into the video data of `size` bytes; returns
// the offset of the word after the last word it read.
size_t Kivo1DecodePlane(const Kivo1PlaneTarget& plane, const uint8_t* video, size_t size, size_t start,
                        const Kivo1BundleBuffers& buffers, uint32_t decodeFlags, uint32_t magic);
