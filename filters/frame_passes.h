// The whole-frame passes behind the Denoise, TemporalDenoise, Deinterlace, FlipH/FlipV and
// RotateLeft/RotateRight filters, each a filter job of one item per row (or row pair) on the
// registered dispatcher. Sources are frames of any frame pixel code; 8-bit sources give destinations of
// 4 bytes a pixel (B, G, R, A), float sources destinations of 16.
//
// Denoise and temporal denoise compare pixels on the encoded scale (sRGB, or PQ for HDR frames) and
// average them in linear light. The passes that mix pixels do so on premultiplied colour: with straight
// alpha (state 1) every loaded pixel is premultiplied, and with state 1 or 2 every result is
// unpremultiplied, so the destination holds straight alpha.
#pragma once

#include <cstdint>

// Bilateral denoise: strength is clamped to 0.001..1 and the radius to 1..8. False, with nothing
// written, when the parameter block or the scratch rows cannot be had.
bool FilterDenoise(uint8_t* destination, int32_t destinationPitch, const uint8_t* source, uint32_t width,
                   uint32_t height, int32_t sourcePitch, int32_t sourceCode, int32_t hdr, float strength,
                   int32_t radius, int32_t alphaState);

// Temporal denoise against the history frame (width x height float pixels, rows packed), which it
// reads when historyValid is non-zero and then overwrites with this frame (premultiplied). False,
// with nothing written, when the parameter block cannot be had.
bool FilterTemporalDenoise(uint8_t* destination, int32_t destinationPitch, const uint8_t* source, uint32_t width,
                           uint32_t height, int32_t sourcePitch, int32_t sourceCode, int32_t hdr, float strength,
                           float* history, int32_t historyValid, int32_t alphaState);

// Deinterlace: mode & 7 is 1 (keep the even rows) or 2 (keep the odd rows, which move up a row); bit 3
// blends each kept row with a quarter of the other field's neighbour. Missing rows are means of the
// kept rows around them. Frames of fewer than 2 rows are left to the caller (nothing is written).
void FilterDeinterlace(uint8_t* destination, int32_t destinationPitch, const uint8_t* source, uint32_t width,
                       uint32_t height, int32_t sourcePitch, int32_t sourceCode, int32_t hdr, int32_t mode,
                       int32_t alphaState);

// Flips (bit 0 mirrors horizontally, bit 1 vertically) after a rotation (0 none, 1 a quarter turn
// left, 2 right; a rotation swaps the output's width and height). 3-byte pixels gain a fourth byte 0.
void FilterFlipRotate(uint8_t* destination, int32_t destinationPitch, const uint8_t* source, uint32_t width,
                      uint32_t height, int32_t sourcePitch, int32_t sourceCode, int32_t flip, int32_t rotation);

// In place on 8-bit B, G, R, A pixels: decoded (alpha x 1/255), premultiplied or unpremultiplied with
// the 0.00001 floor, encoded back.
void FilterPremultiplyRow8(uint8_t* pixels, uint32_t count);
void FilterUnpremultiplyRow8(uint8_t* pixels, uint32_t count);

// Test hook: the allocations of the passes ask `fail` first (null: never fail).
void FilterPassesSetAllocationFailure(bool (*fail)(uint64_t bytes));
