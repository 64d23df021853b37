// The ProRes decoder library: a decoder with its own pool of worker threads that turns one ProRes
// frame (SMPTE RDD 36) into the pixels of a caller's buffer.
#pragma once

#include <cstdint>

extern "C" {

// The caller's destination: base is the first byte of the top output row; pixelFormat is a QuickTime
// four-character code read as a big-endian number ('b64a' is 0x62363461).
struct ProResPixelBuffer {
  void* base;
  int32_t rowBytes;
  uint32_t pixelFormat;
  int32_t width;
  int32_t height;
};

// Results of ProResDecodeFrame below 0; 0 or more is success and equals the frame's size.
enum : int32_t {
  PRORES_ERR_NULL = -50,          // the handle, the data pointer or the buffer pointer is null
  PRORES_ERR_NO_CONVERTER = -1,   // no converter for the requested pixel format with this frame
  PRORES_ERR_MALFORMED = -2,      // bad frame size, frame header or picture header
  PRORES_ERR_UNSUPPORTED = -3,    // scale and interlace mode do not go together, or interlace mode 3
  PRORES_ERR_DEST_TOO_SMALL = -4, // the destination's width, height or row bytes are too small
  PRORES_ERR_OUT_OF_MEMORY = -5,  // the workers' scratch could not grow to the frame's needs
};

struct ProResDecoderCell;
typedef ProResDecoderCell* ProResDecoderHandle;

// A decoder with min(threads, 64) workers (threads 0 or less: one per active processor); startHook,
// when not null, runs once on every worker as it starts, one worker at a time. Null when the pool
// cannot be had.
ProResDecoderHandle ProResDecoderCreate(int32_t threads, void (*startHook)());

// Decodes one frame into buffer. scale 1 decodes half height (one field of an interlaced frame),
// 2 half width and height, anything else full size. Blocks until the frame is written; every error
// is returned before anything is written. Calls on one decoder must not overlap.
int32_t ProResDecodeFrame(ProResDecoderHandle handle, const void* data, int32_t size, const ProResPixelBuffer* buffer,
                          int32_t scale, uint8_t discardAlpha);

// Stops and joins the workers and frees the decoder; null is ignored.
void ProResDecoderDestroy(ProResDecoderHandle handle);

// The smaller of the configured processor count and the processors this process may run on (at least 1).
int32_t ProResActiveProcessorCount();
// Bit 28 of ECX of CPUID leaf 1 (whether the operating system saves the YMM state is not asked).
int32_t ProResCpuHasAvx();
bool ProResCpuHasSse2();

// The smallest row bytes of a buffer of `width` pixels in `pixelFormat` at public scale 0, 1 or 2;
// 0 for a code outside the table.
int32_t ProResMinRowBytes(int32_t width, uint32_t pixelFormat, int32_t scale);

bool ProResIsCodec422(uint32_t code);
bool ProResIsCodec444(uint32_t code);
bool ProResIsCodec(uint32_t code);

}  // extern "C"

// Four-character code as a number: ProResFourCc("b64a") == 0x62363461.
constexpr uint32_t ProResFourCc(const char (&c)[5]) {
  return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 | uint8_t(c[3]);
}
