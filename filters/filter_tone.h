// The tone filter and what the filter passes share: the four transfer functions (sRGB and the SMPTE
// ST 2084 "PQ" curve, each way), transfer tables indexed by the bits of a float, the decoding of a row
// of any frame pixel code into float pixels, and premultiplying and unpremultiplying float pixels.
//
// The tone pass ("Filter" for 8-bit sources, "Filter float" for float ones) runs one operation over a
// whole frame of linear-light pixels. Gamma, contrast and brightness are defined on the encoded signal
// (sRGB for ordinary frames, PQ for HDR ones), so the pass folds decode, operation and re-encode into
// one table built on the calling thread and read by every participant.
#pragma once

#include <cstdint>

#include "filters/filter_job.h"

// FilterToneOp: the operation of one tone pass and the meaning of its parameter p.
enum FilterToneOp : int32_t {
  TONE_OP_PREMULTIPLY = 0,    // none
  TONE_OP_UNPREMULTIPLY = 1,  // none
  TONE_OP_CONTRAST = 2,       // contrast amount, 0 < p <= 0.499
  TONE_OP_BRIGHTNESS = 3,     // brightness factor
  TONE_OP_BLACK_CLAMP = 4,    // level on the encoded scale, 0 < p <= 1
  TONE_OP_GAMMA = 5,          // exponent (1 / gamma)
  TONE_OP_SATURATION = 6,     // saturation factor
};

// The alpha state of a frame: how its alpha channel is to be read.
enum FilterAlphaState : int32_t {
  FILTER_ALPHA_NONE = 0,
  FILTER_ALPHA_STRAIGHT = 1,
  FILTER_ALPHA_PREMULTIPLIED = 2,
};

// Single-precision transfer functions, 1.0 = reference white (sRGB) or 10,000 nits (PQ).
float FilterSrgbToLinear(float x);
float FilterLinearToSrgb(float x);
float FilterPqToLinear(float x);
float FilterLinearToPq(float x);

// A transfer table: T[0] is the scale s (1.0 ordinary, 125.0 HDR); T[1 + i], i = 0 to 864, is the
// tabulated function at x_i, the float with bits 0x35800000 + i << 18 (2^-20 up to 128.0, 32 equal
// segments per octave). A lookup clamps its value to [2^-20, s] and interpolates linearly; s is 1.0 or
// 125.0 (any s below 128 keeps every lookup inside the table).
constexpr int FILTER_TRANSFER_TABLE_SIZE = 866;
constexpr int FILTER_TRANSFER_POINTS = 865;
// x_i.
float FilterTransferPoint(int i);
// T[0] = s, T[1 + i] = function(min(x_i, s) / s).
void FilterBuildTransferLut(float table[FILTER_TRANSFER_TABLE_SIZE], float scale, float (*function)(float));
// The table's value at v (v clamped to [2^-20, s]; NaN counts as 2^-20).
float FilterTransferLookup(const float table[FILTER_TRANSFER_TABLE_SIZE], float v);

// Float pixels are B, G, R, A. Each of B, G, R of `count` pixels: at or below 0 (or NaN) becomes 0,
// any other value its table lookup; A is kept.
void FilterToneLutRow(float* pixels, uint32_t count, const float table[FILTER_TRANSFER_TABLE_SIZE]);
// The table lookups of B, G, R of each pixel into 3 floats a pixel (values at or below 0 look up as 2^-20).
void FilterEncodeRow3(float* out, const float* pixels, uint32_t count, const float table[FILTER_TRANSFER_TABLE_SIZE]);

// Decodes `count` pixels of a row of the given frame pixel code, from pixel `first` on, into float
// pixels: 8-bit colour through the sRGB table, 8-bit alpha x 1/255 (1.0 for codes 0 and 1); float
// pixels copied, with A = 1.0 for code 3.
void FilterDecodeRowFloat(float* out, int32_t code, const uint8_t* row, uint32_t first, uint32_t count);
// The 4-byte case: B, G, R through the sRGB table; A = byte / 255, or 1.0 when `opaque`.
void FilterDecodeRow32(float* out, const uint8_t* pixels, uint32_t count, bool opaque);

// One tone operation on `count` float pixels in place, as the params say (toneOp, parameter, hdr,
// bt2020, alphaState, and for contrast, brightness and gamma the composite table in `table`).
void FilterToneRowFloat(const FilterJobParams* params, float* pixels, uint32_t count);

// Runs one tone pass over a frame on the registered dispatcher. A float source (code 3 or 4) writes a
// float destination (16 bytes a pixel); an 8-bit source (codes 0 to 2) writes 4-byte B, G, R, A pixels.
// `bt2020` chooses the BT.2020 luma weights of saturation and only counts for float sources. After any
// operation but premultiply the frame holds straight alpha.
void FilterTone(uint8_t* destination, int32_t destinationPitch, const uint8_t* source, uint32_t width,
                uint32_t height, int32_t sourcePitch, int32_t sourceCode, int32_t hdr, int32_t bt2020,
                int32_t toneOp, float p, int32_t alphaState);
