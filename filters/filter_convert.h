// Passes that change how pixels are represented rather than how they look, each one item per row (or
// row pair) on the registered dispatcher:
// - "Convert frame": a frame of one frame pixel code into another; 8-bit destinations are written at
//   4 bytes a pixel, float destinations at 16. Between 8-bit codes only bytes move (the fourth byte is
//   0 for codes without alpha, 0xFF where an opaque source gains alpha); between 8-bit and float the
//   sRGB tables convert.
// - "HDR Kivo to float": the decoded planes of an HDR main-format frame (I, Ct, Cp of ICtCp on the PQ
//   curve, chroma at half width and height, optional alpha) into linear-light BT.2020 float pixels on
//   the 125.0 = 10,000 nits scale.
// - "Convert primaries": every float pixel times a 3 x 3 matrix, in place; alpha untouched.
#pragma once

#include <cstdint>

void FilterConvertFrame(uint8_t* destination, int32_t destinationPitch, int32_t destinationCode,
                        const uint8_t* source, int32_t sourcePitch, int32_t sourceCode, uint32_t width,
                        uint32_t height);

// The planes of one HDR main-format frame. The I signal of a pixel is the sum of its samples in the two
// I planes; one Ct and one Cp sample cover each 2 x 2 block of pixels.
struct FilterHdrPlaneSet {
  const uint8_t* i1;
  const uint8_t* i2;
  const uint8_t* ct;
  const uint8_t* cp;
  const uint8_t* alpha;  // full resolution, or null (opaque)
  int32_t iPitch, chromaPitch, alphaPitch;
  float iScale, ctScale, ctOffset, cpScale, cpOffset;
};

// `scales`: I scale, Ct scale, Cp scale, Ct offset, Cp offset. The destination is B, G, R, A floats.
void FilterHdrKivoToFloat(uint8_t* destination, int32_t destinationPitch, uint32_t width, uint32_t height,
                          const uint8_t* i1, const uint8_t* i2, int32_t iPitch, const uint8_t* ct,
                          const uint8_t* cp, int32_t chromaPitch, const uint8_t* alpha, int32_t alphaPitch,
                          const float scales[5]);

// B, G, R (linear BT.2020, 125.0 = 10,000 nits, unclamped) of I, Ct, Cp through the BT.2100 ICtCp to
// LMS matrix, the PQ table (rounded to 4096 steps) and the LMS to BT.2020 matrix.
void FilterIctcpToBgr(float out[3], float i, float ct, float cp);

// Row-major matrix: rows give R', G', B', columns weight R, G, B. `frame` holds code 3 or 4 pixels.
void FilterConvertPrimaries(uint8_t* frame, int32_t pitch, uint32_t width, uint32_t height, const float matrix[9]);
