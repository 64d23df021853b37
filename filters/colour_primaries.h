// Colour primaries of float frames. Float frames leave the reader in BT.2020 when the record does
// float processing, else in BT.709; a source in other primaries is moved there with one 3 x 3 matrix
// built from the two sets of chromaticities with Bradford chromatic adaptation. The matrix maths runs
// in double precision; the matrix the pass applies (FilterConvertPrimaries) is stored as floats.
#pragma once

#include <cstdint>

// Chromaticities: 8 values, red x, red y, green x, green y, blue x, blue y, white x, white y.
inline constexpr float INPUT_PRIMARIES_BT709[8] = {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f};
inline constexpr float INPUT_PRIMARIES_BT2020[8] = {0.708f, 0.292f, 0.170f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.3290f};
inline constexpr float INPUT_PRIMARIES_P3_D65[8] = {0.680f, 0.320f, 0.265f, 0.690f, 0.150f, 0.060f, 0.3127f, 0.3290f};
inline constexpr float INPUT_PRIMARIES_DCI_P3[8] = {0.680f, 0.320f, 0.265f, 0.690f, 0.150f, 0.060f, 0.314f, 0.351f};

// The Bradford cone-response matrix, row-major.
inline constexpr double INPUT_BRADFORD[9] = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};

// Matrices are 3 x 3, row-major, and map a column vector.

// RGB to CIE XYZ for a set of chromaticities: false when a value is not strictly between -4 and 4,
// white y is below 0.001 (or any value is NaN), or the primaries are linearly dependent.
bool InputRgbToXyz(double out[9], const float chromaticities[8]);
// The adjugate over the determinant; false when the determinant lies strictly between -1e-12 and 1e-12.
bool InputInvert3x3(double out[9], const double in[9]);
// out = a x b (out may alias neither).
void InputMultiply3x3(double out[9], const double a[9], const double b[9]);

// The matrix from linear RGB in the source primaries to linear RGB in the target primaries, with the
// source white adapted to the target white by Bradford. False when either set is unusable.
bool InputPrimariesMatrix(float out[9], const float source[8], const float target[8]);

// What the reader decided for a record's float frames.
struct InputPrimariesDecision {
  int32_t convert;   // 1: every float frame goes through `matrix`
  float matrix[9];   // source to target, row-major; meaningful when convert is 1
};

// Decides the primaries of a record's float frames from its fields: the source is HDR; the open
// flags (0x200 takes float, 0x2000 delivers 8-bit, 0x4000 delivers float, 0x8000 forces BT.709 input);
// the source's chromaticities, null when it states none; its format code; and, for a QuickTime file,
// its colour-primaries code (1 BT.709, 9 BT.2020, ...; any value for other formats).
// The target is BT.2020 for float processing, else BT.709. The source is BT.709 for SDR; for HDR it is
// BT.2020, or BT.709 when forced (unless a QuickTime file states code 1), or else the chromaticities
// the file states. A set the matrix cannot be built from falls back to the default source.
InputPrimariesDecision InputDecidePrimaries(int32_t hdr, uint32_t flags, const float* chromaticities,
                                            int32_t formatCode, int32_t quickTimePrimariesCode);
