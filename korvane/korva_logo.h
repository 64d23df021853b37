// The older format's built-in logo: a shape stream of polygon groups (drawn through the logo
// rasterizer) and colour-stop ellipses, rendered in floating point and converted once at the end.
//
// Stream layout (a varint is LEB128, least significant group first; a signed value is zigzag-coded):
//   view width, view height (signed); a palette count byte N and N red, green, blue bytes;
//   a shape count (signed; 0 or less draws nothing); then per shape a kind byte:
//   0 polygon group: colour index, opacity, mask flags (bit 0 multiply by the mask plane, bit 1 write
//     the coverage into it), path count, then the paths. A path whose first byte has bit 7 set
//     redraws an earlier new path: its index, x and y offset (signed). Otherwise the byte's bit 0 is
//     the even-odd rule and signed commands follow, operands relative to the previous point:
//     0 end, 1 move (dx, dy), 3 cubic (three dx, dy pairs), any other a line (dx, dy).
//   1 gradient ellipse: flags (bit 0 mask), centre x, centre y, radius x, radius y (signed), angle
//     byte in degrees, stop count 2..8, per stop position, colour index, alpha.
//   any other kind, a glow ellipse: colour index, opacity, centre x, centre y, radius x, radius y
//     (signed), angle byte; four fixed stops of the one colour fading outwards.
// Byte fractions are /255.
#pragma once

#include <cstdint>
#include <span>

inline constexpr uint32_t kKorvaLogoMaxSide = 16384;

// Draws the built-in logo scaled to fit and centred into `width` x `height` pixels of 4 bytes blue,
// green, red, alpha (straight alpha); row y starts at pixels + pitch * y. 1 when drawn; 0 for a null
// destination, a side of 0 or above kKorvaLogoMaxSide, or no memory, with the pixels untouched.
uint32_t KorvaGetLogo(void* pixels, int32_t pitch, uint32_t width, uint32_t height);

// The same for any stream of the layout above; 0 with the pixels untouched also for a stream that is
// cut short, has a view side of 0 or less, names a colour or path it has not defined, a stop count
// outside 2..8 or a varint of more than 5 bytes.
uint32_t KorvaDrawLogo(std::span<const uint8_t> stream, void* pixels, int32_t pitch, uint32_t width,
                       uint32_t height);

// The built-in logo's stream.
std::span<const uint8_t> KorvaLogoStream();

// The final conversion of one row of the drawing canvas (premultiplied red, green, blue, alpha floats
// per pixel) into blue, green, red, alpha bytes with straight colour; an alpha below 0.002 gives four
// zero bytes. The scalar kernel is the reference; the SSE2 one converts four pixels a step.
using KorvaLogoConvertKernel = void (*)(const float* canvas, uint8_t* bgra, uint32_t width);

// Blends a polygon group's span into a canvas row: `coverage` is the rasterizer's row (its fourth
// float per pixel the coverage c). Mask flag bit 1 first stores c into `mask`; a c below 0.002
// leaves the pixel; bit 0 multiplies c by the mask; then `colour` (red, green, blue) is laid over the
// pixel at c x opacity. The SSE2 kernel blends four pixels a step.
using KorvaLogoBlendKernel = void (*)(float* canvas, float* mask, const float* coverage, uint32_t width,
                                      const float* colour, float opacity, uint32_t maskFlags);

struct KorvaLogoKernelTable {
  const char* name;  // "c" or "sse2"
  KorvaLogoConvertKernel convert;
  KorvaLogoBlendKernel blend;
};

// Fills the table with the scalar kernels, then with those of the CPU_* bits of featureWord.
void KorvaLogoKernelTableFill(KorvaLogoKernelTable* table, uint32_t featureWord);
// The process's table, filled on first use from CpuFeatureWord.
const KorvaLogoKernelTable* KorvaLogoKernels();

void KorvaLogoConvertRow(const float* canvas, uint8_t* bgra, uint32_t width);
void KorvaLogoConvertRowSse2(const float* canvas, uint8_t* bgra, uint32_t width);
void KorvaLogoBlendSpan(float* canvas, float* mask, const float* coverage, uint32_t width, const float* colour,
                        float opacity, uint32_t maskFlags);
void KorvaLogoBlendSpanSse2(float* canvas, float* mask, const float* coverage, uint32_t width, const float* colour,
                            float opacity, uint32_t maskFlags);
