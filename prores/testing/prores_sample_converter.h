// The sample route: a converter that writes each output pixel as four int16 values Y', Cb, Cr, A, the
// inverse transforms' signed samples as they are (centred on zero, not clipped), with 4:2:2 chroma
// repeated across the pixel pair, and A the 16-bit alpha sample (its bits) or 0 without alpha. Tests,
// the test tool and the fuzz target pass it to ProResDecodeFrameInternal in place of the converter
// selection.
#pragma once

#include <cstdint>
#include <vector>

#include "prores/prores_internal.h"

// The pixel format the sample route's destination names: 8 bytes per pixel, as the size checks see it,
// and 16-bit alpha samples.
inline constexpr uint32_t kProResSampleFormat = ProResFourCc("y416");
inline constexpr int32_t kProResSampleBytes = 8;

// The sample converter for a chroma format (2 or 3), reduction shifts (h, v) and precision 13, 10 or 8
// (chosen through the converter's effective code). general is null for a pair the decoder never forms.
ProResOutputConverter ProResSampleConverter(int32_t chromaFormat, int32_t h, int32_t v, int32_t precision);

// A frame decoded through the sample route into a destination of exactly the size it needs.
struct ProResSampleImage {
  int32_t result = 0;  // ProResDecodeFrameInternal's
  int32_t width = 0;   // pixels per row (macroblock columns x 16 >> h)
  int32_t height = 0;  // rows
  std::vector<int16_t> pixels;  // width x height x 4
  uint8_t opaque = 0;
  int16_t At(int32_t x, int32_t y, int32_t component) const { return pixels[(size_t(y) * size_t(width) + size_t(x)) * 4 + size_t(component)]; }
};

// Parses the frame's header for its size, chroma format and interlace mode, and decodes it at an
// internal scale and precision; result -2 when the header cannot be parsed. The destination's rows
// are the frame's height >> v and its width the padded macroblock width >> h.
ProResSampleImage ProResSampleDecode(ProResDecoder* decoder, const uint8_t* data, size_t size, int32_t internalScale,
                                     int32_t precision);
