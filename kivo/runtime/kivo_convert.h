// Copy of a handle's current picture into a caller's pixel buffer, YCbCr to RGB with the handle's
// colour matrix, in 16-bit fixed point with bilinear chroma upsampling and a 2 x 2 ordered dither.
#pragma once

#include <cstdint>

#include "kivo/runtime/kivo_convert_kernels.h"
#include "kivo/runtime/kivo_open.h"

// Surface types (the low 4 bits of the conversion flags).
constexpr uint32_t KIVO_SURFACE_BGRA = 3;    // also 5
constexpr uint32_t KIVO_SURFACE_RGBA = 4;    // also 6
constexpr uint32_t KIVO_SURFACE_X1555 = 8;   // also 9: blue bits 0-4, green 5-9, red 10-14, alpha bit 15
constexpr uint32_t KIVO_SURFACE_565 = 10;    // blue bits 0-4, green 5-10, red 11-15
constexpr uint32_t KIVO_SURFACE_ARGB = 12;   // bytes A, R, G, B
constexpr uint32_t KIVO_SURFACE_TYPE_MASK = 0xF;

// Further conversion flags.
constexpr uint32_t KIVO_CONVERT_SWAP_ALPHA = 0x800;   // as KIVO_OPEN_SWAP_ALPHA
constexpr uint32_t KIVO_CONVERT_GRAYSCALE = 0x20000;  // as KIVO_OPEN_GRAYSCALE
constexpr uint32_t KIVO_CONVERT_NEVER_SKIP = 0x80000;

// The fixed-point set-up of a surface type from a colour matrix; mode carries the
// KIVO_CONVERT_MODE_* bits the call chose (alpha, swapped alpha, grayscale). An unknown type leaves
// the converter at -1.
KivoConvertSetup KivoConvertSetupBuild(const KivoColourMatrix& matrix, uint32_t surfaceType, uint32_t mode);

// Converts the source rectangle of the current picture to destination position (x, y). The pitch is
// in bytes; a negative pitch makes the destination rows run bottom-up (the first converted row lands
// in row destHeight - 1 - y). The rectangle is clipped to the frame and to the destination (its
// height and the pixels one pitch holds). Returns 1 when the frame clock found the frame late and it
// was not converted (or was, with never-skip), else 0. Nothing is written for an unknown surface type,
// a processor without SSE2 or a handle with the fifth (HDR) plane.
int KivoConvertFrameRect(HKIVO handle, void* destination, int32_t pitch, int32_t destHeight, int32_t x, int32_t y,
                         uint32_t sourceX, uint32_t sourceY, uint32_t width, uint32_t height, uint32_t flags);
// The same for a frame converted in parts, perhaps on several threads at once: Begin once (the
// frame's statistics, the busy flag and the frame clock's verdict), Part for each rectangle, End once
// the last part is done. Begin answers false when nothing is to be converted (a handle without a
// picture, or a frame the clock skips), with the busy flag clear; *result is what
// KivoConvertFrameRect returns.
bool KivoConvertFrameBegin(HKIVO handle, uint32_t flags, int* result);
void KivoConvertFramePart(HKIVO handle, void* destination, int32_t pitch, int32_t destHeight, int32_t x, int32_t y,
                          uint32_t sourceX, uint32_t sourceY, uint32_t width, uint32_t height, uint32_t flags);
void KivoConvertFrameEnd(HKIVO handle);
// The whole frame.
int KivoConvertFrame(HKIVO handle, void* destination, int32_t pitch, int32_t destHeight, int32_t x, int32_t y,
                     uint32_t flags);
