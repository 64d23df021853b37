// The own sound coding of Korvane tracks. A stream starts with three bits: data present, stereo,
// 16-bit. Then come its 8-bit trees, each behind a bit that is skipped: one for 8-bit mono, left and
// right for 8-bit stereo, low and high byte of the delta for 16-bit mono, and left low, left high,
// right low, right high for 16-bit stereo. The first sample frame follows raw, 8 bits at a time
// (right before left; 16-bit samples high byte first); every later sample is the channel's previous
// one plus a delta (left first; for 16-bit the low byte, then the high byte), modulo 256 or 65536.
// The stream's own bits, not the track's rate word, decide its format; the chunk's decoded size,
// cut to whole sample frames, decides how many frames it holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korvane/korva_trees.h"

// Decodes the coded data (what follows a chunk's length and decoded-size words) into `out`, which
// holds `decodedSize` bytes, in the stream's own format: 8-bit unsigned or 16-bit signed samples,
// left and right interleaved. `work` is the 12288-byte work area. Gives the bytes written (whole
// sample frames), 0 when the stream holds no data or its trees do not read.
uint32_t KorvaAudioDecode(const uint8_t* data, size_t bytes, uint32_t decodedSize, uint8_t* out, uint32_t* work);

// Decodes the same stream widened to 16-bit samples (an 8-bit sample v becomes (v - 128) x 256) into
// a ring of `ringSize` bytes, starting `writeAt` bytes into it and wrapping at its end, and stops
// after `maxBytes` bytes of output (cut to whole sample frames). Gives the bytes written.
uint32_t KorvaAudioDecodeToRing(const uint8_t* data, size_t bytes, uint32_t decodedSize, uint8_t* ring,
                                uint32_t ringSize, uint32_t writeAt, uint32_t maxBytes, uint32_t* work);
