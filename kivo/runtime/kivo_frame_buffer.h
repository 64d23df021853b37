// The frame-buffer record through which the decoders find the planes they write and the planes they
// predict from. Every sample is one byte; Y, alpha and fifth (HDR) planes have the luma size, Cr and
// Cb the chroma size.
#pragma once

#include <cstdint>

constexpr uint32_t KIVO_PLANE_Y = 0;
constexpr uint32_t KIVO_PLANE_CR = 1;
constexpr uint32_t KIVO_PLANE_CB = 2;
constexpr uint32_t KIVO_PLANE_ALPHA = 3;
constexpr uint32_t KIVO_PLANE_FIFTH = 4;
constexpr uint32_t KIVO_PLANE_COUNT = 5;
constexpr uint32_t KIVO_MAX_FRAME_BUFFERS = 3;

struct KivoPlane {
  uint8_t* data;
  uint32_t present;
  uint32_t pitch;  // bytes from one row to the next
};

struct KivoFrameBufferDesc {
  uint32_t bufferCount;  // 1 for a video of one frame, 3 when three buffers were asked for, else 2
  // Second generation: width rounded up to 32, height to 16; first generation: both rounded up to 8.
  uint32_t lumaWidth, lumaHeight;
  // Second generation: half the luma size; first generation: half the picture size (rounded up),
  // rounded up to 8.
  uint32_t chromaWidth, chromaHeight;
  int32_t currentBuffer;  // the buffer that holds the newest decoded picture
  KivoPlane buffers[KIVO_MAX_FRAME_BUFFERS][KIVO_PLANE_COUNT];  // entries past the count are unused
};

struct KivoHandle;

// Fills the sizes and buffer count of the handle's frames and sets the current buffer to 0. Plane
// entries are copied from the handle's active description when it has one; otherwise Y, Cr and Cb are
// marked present in each counted buffer, alpha when the handle has an alpha plane and the fifth plane
// when the file has one. A null handle or description does nothing.
void KivoDescribeFrameBuffers(KivoHandle* handle, KivoFrameBufferDesc* desc);
// Allocates every present plane of the counted buffers (three become two) from the handle's arena, at
// `alignment` (0: the default) with odd-multiple pitches for the second generation, and gives the
// handle a description record of its own. 0 when it already has one or memory runs out.
int KivoAllocFrameBuffers(KivoHandle* handle, KivoFrameBufferDesc* desc, uint32_t alignment);
// Makes a caller-owned description the active one (the caller keeps the planes). Refused for the
// integer second generation on a handle opened for GPU decoding, which has no decoder for them: the
// last error tells so and nothing changes. A null handle or description does nothing.
void KivoAttachFrameBuffers(KivoHandle* handle, KivoFrameBufferDesc* desc);
