// Reading and writing OpenEXR stills (single part, scan lines or one tile; NONE, RLE, ZIPS, ZIP and
// PIZ compression; HALF, FLOAT and UINT samples). The writer's file entry, ExrWriteImage, is declared
// with the other output back ends in media/output_backends.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/exr_header.h"

// Decodes the named file's data window into `out`: width x height pixels of four floats B, G, R, A,
// rows top first, row 0 holding line y min. The size must be the file's data window (-4 otherwise).
// Channels are picked by name ("B", "G", "R", "A"), or by position ("1;2;3;0": B, G, R from the
// second, third and fourth channel, A from the first) when ZEL_USE_FIXED_EXR_ORDER is set and not
// empty; without an alpha channel A is 1.0. Lines of chunks that do not decode are 0 and the read
// still succeeds; `badLines` (may be null) gets their count, or the height when the read fails.
ExrStatus ExrReadImage(float* out, int32_t width, int32_t height, const char* name, const char** message,
                       uint32_t* badLines = nullptr);

// The same from the file's bytes in memory, with the order string given ("B;G;R;A" or "1;2;3;0").
ExrStatus ExrLoadFromMemory(float* out, int32_t width, int32_t height, const uint8_t* bytes, size_t count,
                            const char* order, const char** message, uint32_t* badLines = nullptr);


// What the writer stores: B, G, R (and A) of float pixels 16 bytes apart, ZIP compressed, with one
// custom "chromaticities" attribute when chromaticities are given.
struct ExrSaveImage {
  const float* pixels;  // B, G, R, A floats per pixel
  int32_t pitch;        // bytes from one row to the next
  int32_t width, height;
  int32_t alpha;                // non-zero: channels A, B, G, R; else B, G, R
  const float* chromaticities;  // 8 floats or null
};

// Builds the complete file in one buffer from std::malloc that the caller releases with std::free;
// returns its size, 0 on failure (a message where there is one).
size_t ExrSaveToMemory(const ExrSaveImage* image, uint8_t** buffer, const char** message);
