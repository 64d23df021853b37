// Tests and benchmarks only: a video encoder that writes a recognisable payload per frame whose size
// follows the frame's byte target, so that the compressor's pipeline, its file writing and its sharing
// of the data rate run without a real encoder.
//
// Second generation: the frame block is the frame word (0x62000, with 0x80000 and the value in the
// top byte when the frame's alpha plane is one constant value), the frame number, then pattern bytes;
// target rounded up to 4 bytes, at least 8. First generation: the Y bitstream holds the frame number and
// pattern bytes, alpha and both chroma planes one word each.
#pragma once

#include <cstdint>

#include "kivo/encode/kivo_compressor.h"

extern const KivoCompVideoEncoder kKivoCompTestEncoder;

// Byte i (8 and above) of frame n's payload.
constexpr uint8_t KivoCompTestPayloadByte(uint32_t frame, uint32_t i) { return static_cast<uint8_t>(frame * 7 + i); }
// Bytes of the second-generation frame block for a target.
constexpr uint32_t KivoCompTestPayloadBytes(uint32_t target) { return target < 8 ? 8 : (target + 3) & ~3u; }

// The next frames fail from frame `frame` on (UINT32_MAX: never), as a real encoder does without memory.
void KivoCompTestEncoderFailFrom(uint32_t frame);
